#pragma once

// The ports as the window's port box lists them: recognised COM names only, in two digits,
// ascending, each once, with the device behind it; and the device a COM number names there.

#include <string>
#include <vector>

#include "serial/PortDiscovery.h"

namespace zelk {

struct ListedPort {
    int number;        // n of COMn
    std::string name;  // "COM03"
    SystemPort port;   // as the system reported it
};

// The entries of the port box, built from what the system lists, in its order.
std::vector<ListedPort> ListedPorts(const std::vector<SystemPort>& system);

// The device behind COM `number` in `listed`, or empty when this machine lists no such port.
std::string DeviceOfPort(const std::vector<ListedPort>& listed, int number);

}  // namespace zelk
