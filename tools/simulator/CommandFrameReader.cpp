/*
 * Gathers bytes into a frame, starting at kStx and ending by the length byte alone, so an ETX
 * value inside the data does not cut it short. A damaged frame is returned too, and callers must
 * look at intact.
 */
#include "CommandFrameReader.h"

#include <span>

#include "protocol/Frame.h"

namespace zelk::sim {

std::optional<CommandFrame> CommandFrameReader::Feed(std::uint8_t byte) {
    if (bytes_.empty() && byte != kStx) return std::nullopt;
    bytes_.push_back(byte);
    if (bytes_.size() == 3) expected_ = bytes_[2] + kFrameOverhead;
    // Until the length byte is in, expected_ is still 0 and would count as reached.
    if (bytes_.size() < 3 || bytes_.size() < expected_) return std::nullopt;

    CommandFrame frame;
    frame.bytes.swap(bytes_);
    Reset();
    const std::span<const std::uint8_t> all(frame.bytes);
    const std::size_t checkAt = all.size() - 2;
    frame.code = all[1];
    frame.data.assign(all.begin() + 3, all.begin() + static_cast<std::ptrdiff_t>(checkAt));
    frame.intact = all[checkAt] == CheckByte(all.first(checkAt)) && all.back() == kEtx;
    return frame;
}

void CommandFrameReader::Reset() {
    bytes_.clear();
    expected_ = 0;
}

}  // namespace zelk::sim
