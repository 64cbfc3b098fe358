#pragma once

// A fixture's serial line: a COM port found afresh at each open (its link followed as it stands
// then), or a device path, held through a SerialPort of its own.

#include <string>
#include <vector>

#include "serial/PortLookup.h"
#include "serial/SerialPort.h"
#include "station/FixtureLoop.h"

namespace zelk::station {

class SerialFixturePort final : public FixturePort {
  public:
    // COM `port` (1 to 256) when `port` > 0, else the device at `device`. A wait ends early when
    // `wakeDescriptor` turns readable (the station's stop request); -1 for none.
    SerialFixturePort(int port, std::string device, int wakeDescriptor = -1);

    // Lists the machine's ports and opens the line.
    bool Open() override;
    // Opens the line, its COM link looked up in `listed`: the machine's ports as listed just
    // now, so that a rack of fixtures opened together lists them once, not once a fixture.
    bool Open(const std::vector<ListedPort>& listed);
    void Close() override { line_.Close(); }
    // The COM port's link, looked up afresh, or the device path, names a device that is there.
    bool DevicePresent() override;
    std::string FailureText() const override { return failure_; }
    std::string Device() const override { return device_; }

    int Read(std::uint8_t* buffer, std::size_t count) override;
    int ReadWaiting(std::uint8_t* buffer, std::size_t count) override;
    int Write(const std::uint8_t* buffer, std::size_t count) override;
    // One wait for the whole time-out, ended by a reply or a stop request; without a wake
    // descriptor, short slices, so that a stop is still seen soon.
    void WaitForInput(std::uint32_t milliseconds) override;

  private:
    int port_;
    std::string device_;
    int wakeDescriptor_;
    std::string failure_;
    SerialPort line_;
};

}  // namespace zelk::station
