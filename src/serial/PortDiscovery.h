#pragma once

// The platform's list of serial port names, in the role the registry plays on Windows:
// user-defined COM links first, then the serial devices the kernel lists, numbered COM1 upward.

#include <functional>
#include <string>
#include <vector>

namespace zelk {

struct SystemPort {
    std::string name;    // the system's name for the port, e.g. "COM3" (passed on as found)
    std::string device;  // the device path that stands behind it, e.g. "/dev/ttyUSB0"
};

struct DiscoveryRoots {
    std::string sysClassTty = "/sys/class/tty";
    std::string dev = "/dev";
    std::string linkDirectory;  // the directory named by ZELK_QRT_PORTS; empty for none
    // Whether the 8250 UART behind a device path is of a known type; empty asks the device
    // itself (TIOCGSERIAL). A test with a fake tree answers here instead.
    std::function<bool(const std::string& device)> uartKnown;
};

// The roots of this machine, with the link directory taken from ZELK_QRT_PORTS.
DiscoveryRoots SystemDiscoveryRoots();

// Lists the system's ports in the order a scan reads them.
std::vector<SystemPort> ListSystemPorts(const DiscoveryRoots& roots);

}  // namespace zelk
