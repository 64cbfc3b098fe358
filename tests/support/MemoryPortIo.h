#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "protocol/PortIo.h"

namespace zelk {

// A channel kept in memory, for tests and fuzzers, with a simulated millisecond clock that only
// waiting advances: a silent wait ends after exactly its time-out, with no real time spent.
class MemoryPortIo final : public PortIo {
  public:
    int Read(std::uint8_t* buffer, std::size_t count) override {
        if (input.empty()) return hungUp ? -3 : 0;
        for (std::size_t i = 0; i < count && !input.empty(); ++i) {
            buffer[i] = input.front();
            input.pop_front();
        }
        return 1;
    }
    // Purges the input, records the frame, then queues the next scripted reply, if any.
    int Write(const std::uint8_t* buffer, std::size_t count) override {
        input.clear();
        written.emplace_back(buffer, buffer + count);
        if (!replies.empty()) {
            input.insert(input.end(), replies.front().begin(), replies.front().end());
            replies.pop_front();
        }
        return hungUp ? -3 : 1;
    }
    void WaitForInput(std::uint32_t milliseconds) override {
        if (input.empty() && !hungUp) now += milliseconds;
    }
    // The simulated counter, to pass as a TickCounter.
    std::uint32_t Ticks() const { return now; }

    std::deque<std::uint8_t> input;                  // bytes waiting to be read
    std::deque<std::vector<std::uint8_t>> replies;   // one queued per Write
    std::vector<std::vector<std::uint8_t>> written;  // every frame written, in order
    bool hungUp = false;  // once the input is drained, reads fail as on a vanished device
    std::uint32_t now = 0;
};

}  // namespace zelk
