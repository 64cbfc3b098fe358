#pragma once

// The module's side of framing: collects command frames byte by byte.
// Bytes before a start byte are dropped; the length byte says where the frame ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelk::sim {

struct CommandFrame {
    std::vector<std::uint8_t> bytes;  // the whole frame as received
    std::uint8_t code = 0;
    std::vector<std::uint8_t> data;
    bool intact = false;  // the check byte matches and the end byte is ETX
};

class CommandFrameReader {
  public:
    // Takes one received byte; returns the frame that this byte completes.
    std::optional<CommandFrame> Feed(std::uint8_t byte);
    // Drops a frame begun but not finished.
    void Reset();
    // A frame has begun and is not finished.
    bool InFrame() const { return !bytes_.empty(); }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t expected_ = 0;  // frame length, known once the length byte is in
};

}  // namespace zelk::sim
