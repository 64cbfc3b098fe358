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
    frame[2] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.begin() + 3);
    const std::size_t checkAt = frame.size() - 2;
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

int DigitsToInt(std::string_view text) {
    // Characters are deliberately not checked: each contributes its code less 48, the code
    // taken as signed 8-bit, exactly as the module's tooling always computed it.
    auto digit = [&](std::size_t i) {
        return static_cast<int>(static_cast<signed char>(text[i])) - 48;
    };
    switch (text.size()) {
        case 1:
            return digit(0);
        case 2:
            return digit(0) * 10 + digit(1);
        case 3:
            return digit(0) * 100 + digit(1) * 10 + digit(2);
        default:
            return 0;
    }
}

}  // namespace zelk
