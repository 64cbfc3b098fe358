#include "protocol/FrameAssembler.h"

namespace zelk {

namespace {

constexpr std::size_t kHeaderLength = 3;  // start, code, length

}  // namespace

bool FrameAssembler::Feed(std::uint8_t byte) {
    if (Complete()) return true;  // a whole frame is never overwritten by what follows it
    if (stored_ == 0 && byte != kStx) return false;  // noise before the start byte
    bytes_[stored_++] = byte;
    // Only the length byte is interpreted: data, check byte and end byte are counted down.
    if (stored_ == kHeaderLength) {
        expected_ = static_cast<std::size_t>(byte) + 2;
    } else if (stored_ > kHeaderLength) {
        --expected_;
    }
    return Complete();
}

std::size_t FrameAssembler::Feed(std::span<const std::uint8_t> bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size() && !Complete()) Feed(bytes[taken++]);
    return taken;
}

std::size_t FrameAssembler::Needed() const {
    // Every frame has at least two bytes after its length byte, so asking for the header's
    // remainder never reaches past the end, even with noise still ahead of the start byte.
    return stored_ < kHeaderLength ? kHeaderLength - stored_ : expected_;
}

void FrameAssembler::Reset() {
    stored_ = 0;
    expected_ = 1;
}

}  // namespace zelk
