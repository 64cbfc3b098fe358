#pragma once

// Port discovery on Linux, with the places it reads from spelled out so that a test can point
// it at a fake tree: the user's COM links (the directory named by ZELK_QRT_PORTS) first, then
// the serial devices the kernel lists under /sys/class/tty, numbered COM1 upward.

#include <string>
#include <vector>

#include "serial/PortDiscovery.h"

namespace zelk {

struct DiscoveryRoots {
    std::string sysClassTty = "/sys/class/tty";
    std::string sysDevChar = "/sys/dev/char";  // character devices by "major:minor"
    std::string dev = "/dev";
    std::string linkDirectory;  // the directory named by ZELK_QRT_PORTS; empty for none
};

// The roots of this machine, with the link directory taken from ZELK_QRT_PORTS.
DiscoveryRoots MachineDiscoveryRoots();

// Lists the ports found under `roots` in the order a scan reads them. Opens no device.
std::vector<SystemPort> ListSystemPorts(const DiscoveryRoots& roots);

}  // namespace zelk
