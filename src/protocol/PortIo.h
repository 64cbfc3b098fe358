#pragma once

// The byte channel reception runs over: the serial port in the program, memory in tests and
// fuzzers.

#include <cstddef>
#include <cstdint>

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

}  // namespace zelk
