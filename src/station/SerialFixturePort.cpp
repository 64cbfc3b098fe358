/*
 * Opens a fixture's line and carries its bytes through one SerialPort. Open() turns a COM number
 * into a device path and, when it fails, leaves the reason in failure_ for FailureText(). Reads,
 * writes and waits then go to line_, which both Open() overloads leave alone when it is already
 * open.
 */
#include "station/SerialFixturePort.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "serial/PortDiscovery.h"
#include "serial/PortLookup.h"
#include "serial/PortScan.h"

namespace zelk::station {

SerialFixturePort::SerialFixturePort(int port, std::string device, int wakeDescriptor)
    : port_(port), device_(std::move(device)), wakeDescriptor_(wakeDescriptor) {}

bool SerialFixturePort::Open() {
    if (line_.IsOpen()) return true;
    // A device path needs no listing; the sysfs walk is the dearest part of an open.
    return Open(port_ > 0 ? ListedPorts(ListMachinePorts()) : std::vector<ListedPort>{});
}

bool SerialFixturePort::Open(const std::vector<ListedPort>& listed) {
    if (line_.IsOpen()) return true;
    // Replaces the path of the last open, so an adapter that came back under another device name
    // is found.
    if (port_ > 0) device_ = DeviceOfPort(listed, port_);
    const std::string name = port_ > 0 ? TwoDigitPortName(port_) : device_;
    if (device_.empty()) {
        failure_ = "cannot open " + name +
                   ": this machine has no such port; check the cable and replug the adapter";
        return false;
    }
    if (line_.OpenModuleLine(device_)) {
        failure_.clear();
        return true;
    }
    failure_ = "cannot open " + name + (port_ > 0 ? " (" + device_ + ")" : std::string()) + ": " +
               line_.FailureReason();
    return false;
}

bool SerialFixturePort::DevicePresent() {
    // Kept in a local: a presence check leaves device_, which Device() reports, as the last open
    // set it.
    const std::string device =
        port_ > 0 ? DeviceOfPort(ListedPorts(ListMachinePorts()), port_) : device_;
    std::error_code ec;
    return !device.empty() && std::filesystem::exists(device, ec);
}

int SerialFixturePort::Read(std::uint8_t* buffer, std::size_t count) {
    const int read = line_.ReadWaiting(buffer, count);
    // Success is 1 however many bytes came: 5 gives 1, while 0 and negative results pass
    // unchanged. ReadWaiting gives the count itself.
    return read > 0 ? 1 : read;
}

int SerialFixturePort::ReadWaiting(std::uint8_t* buffer, std::size_t count) {
    return line_.ReadWaiting(buffer, count);
}

int SerialFixturePort::Write(const std::uint8_t* buffer, std::size_t count) {
    return line_.Write(buffer, count);
}

void SerialFixturePort::WaitForInput(std::uint32_t milliseconds) {
    if (wakeDescriptor_ >= 0) {
        line_.WaitForInput(milliseconds, wakeDescriptor_);
        return;
    }
    // Without a stop request to wake on, the wait is kept as short as the port's own wake slice.
    line_.WaitForInput(std::min(milliseconds, SerialPort::kWakeSliceMs));
}

}  // namespace zelk::station
