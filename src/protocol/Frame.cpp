/*
 * Builds whole frames and renders bytes as readable text; BuildFrame relies on CheckByte for the
 * byte before the end.
 */
#include "protocol/Frame.h"

#include <algorithm>

namespace zelk {

std::uint8_t CheckByte(std::span<const std::uint8_t> bytes) {
    std::uint8_t check = 0;
    for (std::uint8_t b : bytes) check ^= b;
    return check;
}

std::vector<std::uint8_t> BuildFrame(std::uint8_t code, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame(data.size() + kFrameOverhead);
    frame[0] = kStx;
    frame[1] = code;
    // One byte holds the length, so `data` may have at most 255 bytes; 256 would be announced as
    // 0.
    frame[2] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.begin() + 3);
    const std::size_t checkAt = frame.size() - 2;
    // Covers everything before the check byte: for code 0xA0 without data, checkAt is 3 and 02 ^
    // A0 ^ 00 gives A2.
    frame[checkAt] = CheckByte(std::span(frame).first(checkAt));
    frame[checkAt + 1] = kEtx;
    return frame;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
        text += ' ';
    }
    return text;
}

}  // namespace zelk
