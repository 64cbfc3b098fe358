#pragma once

// The serial ports of this machine, in the role the registry's SERIALCOMM list plays on Windows.
// Discovery only looks: it opens no device, because opening a serial port moves its modem lines
// and opening the wrong device can have worse effects.

#include <string>
#include <vector>

namespace zelk {

// What a USB adapter says about itself; empty for a port that is not on USB.
struct UsbDetails {
    std::string maker;
    std::string product;
    std::string serial;
};

struct SystemPort {
    std::string name;  // the system's name for the port, e.g. "COM3" (passed on as found)
    // What OpenComPort opens. A user's link keeps its own path, so that every open follows the
    // link as it stands then (a replugged adapter may have a new kernel name).
    std::string device;
    // What the device stands for now, e.g. "/dev/ttyUSB0": shown to the operator and used so
    // that one device is not listed twice.
    std::string resolved;
    // Whether this account may read and write the device; asked without opening it.
    bool accessible = true;
    UsbDetails usb;
};

// The ports of this machine, in the order a scan reads them. Opens no device.
std::vector<SystemPort> ListMachinePorts();

}  // namespace zelk
