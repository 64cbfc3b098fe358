#pragma once

// The byte channel reception runs over: the serial port in the program, memory in a fuzzer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace zelk {

class PortIo {
  public:
    virtual ~PortIo() = default;
    // As ReadComPort: 1 read, 0 nothing waiting, -3 error. Never waits.
    virtual int Read(std::uint8_t* buffer, std::size_t count) = 0;
    // Reads at most `count` bytes that have already arrived; never waits. Returns how many were
    // read (0: none waiting), or -3 as Read does. Reception takes a reply's body with one call
    // instead of one call a byte; a port that cannot do better hands out one byte at a time.
    virtual int ReadWaiting(std::uint8_t* buffer, std::size_t count) {
        if (count == 0) return 0;
        const int read = Read(buffer, 1);
        return read == 1 ? 1 : (read == 0 ? 0 : -3);
    }
    // As WriteComPort: discards both queues, writes everything; 1 written, -3 failed.
    virtual int Write(const std::uint8_t* buffer, std::size_t count) = 0;
    // Returns when input is waiting, the channel has failed, or `milliseconds` have passed.
    virtual void WaitForInput(std::uint32_t milliseconds) = 0;
};

// The serial port of unit Util.
class ComPortIo final : public PortIo {
  public:
    int Read(std::uint8_t* buffer, std::size_t count) override;
    int ReadWaiting(std::uint8_t* buffer, std::size_t count) override;
    int Write(const std::uint8_t* buffer, std::size_t count) override;
    void WaitForInput(std::uint32_t milliseconds) override;
};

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
