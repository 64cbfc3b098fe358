#pragma once

// Assembles one frame from bytes as they arrive, in either direction: bytes before the start
// byte are dropped, the length byte says where the frame ends, and nothing else is interpreted
// (a 0x02 inside the frame is content, the end byte is stored whatever it holds).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/Frame.h"

namespace zelk {

// A length byte can announce 255 data bytes.
inline constexpr std::size_t kLongestFrame = 255 + kFrameOverhead;

class FrameAssembler {
  public:
    // Takes one byte; true when the frame is complete. A complete frame ignores further bytes
    // until Reset().
    bool Feed(std::uint8_t byte);

    // Takes bytes up to and including the one that completes the frame; returns how many were
    // taken, so that a caller holding more keeps the rest for the next frame.
    std::size_t Feed(std::span<const std::uint8_t> bytes);

    // How many bytes may be read without reading past the end of the frame begun (or about to
    // begin): up to the length byte while it is unknown, then exactly the rest it announced.
    // 0 once the frame is complete.
    std::size_t Needed() const;

    bool Complete() const { return expected_ == 0; }
    // A start byte has arrived.
    bool Started() const { return stored_ != 0; }

    // The bytes stored so far from the start byte on: the whole frame once Complete().
    std::span<const std::uint8_t> Bytes() const { return std::span(bytes_).first(stored_); }

    // Drops whatever was stored and waits for a start byte again.
    void Reset();

  private:
    std::array<std::uint8_t, kLongestFrame> bytes_{};
    std::size_t stored_ = 0;
    std::size_t expected_ = 1;  // bytes still to come: 1 until the length byte, then L + 2 down
};

}  // namespace zelk
