#pragma once

// A fixture's serial line: a COM port found afresh at each open (its link followed as it stands
// then), or a device path, held through a SerialPort of its own.

#include <string>

#include "serial/SerialPort.h"
#include "station/FixtureLoop.h"

namespace zelk::station {

class SerialFixturePort final : public FixturePort {
  public:
    // COM `port` (1 to 60) when `port` > 0, else the device at `device`.
    SerialFixturePort(int port, std::string device);

    bool Open() override;
    void Close() override { line_.Close(); }
    std::string FailureText() const override { return failure_; }
    std::string Device() const override { return device_; }

    int Read(std::uint8_t* buffer, std::size_t count) override;
    int ReadWaiting(std::uint8_t* buffer, std::size_t count) override;
    int Write(const std::uint8_t* buffer, std::size_t count) override;
    // Waits in short slices, so that a stop is seen soon while a reply still ends the wait at once.
    void WaitForInput(std::uint32_t milliseconds) override;

  private:
    int port_;
    std::string device_;
    std::string failure_;
    SerialPort line_;
};

}  // namespace zelk::station
