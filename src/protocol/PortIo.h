#pragma once

// The byte channel reception runs over: the serial port in the program, memory in a fuzzer.

#include <cstddef>
#include <cstdint>

namespace zelk {

class PortIo {
public:
    virtual ~PortIo() = default;
    // As ReadComPort: 1 read, 0 nothing waiting, -3 error. Never waits.
    virtual int Read(std::uint8_t* buffer, std::size_t count) = 0;
    // As WriteComPort: discards both queues, writes everything; 1 written, -3 failed.
    virtual int Write(const std::uint8_t* buffer, std::size_t count) = 0;
    // Returns when input is waiting, the channel has failed, or `milliseconds` have passed.
    virtual void WaitForInput(std::uint32_t milliseconds) = 0;
};

// The serial port of unit Util.
class ComPortIo final : public PortIo {
public:
    int Read(std::uint8_t* buffer, std::size_t count) override;
    int Write(const std::uint8_t* buffer, std::size_t count) override;
    void WaitForInput(std::uint32_t milliseconds) override;
};

}  // namespace zelk
