#pragma once

// The ports as the window's port box lists them: recognised COM names only, in two digits,
// ascending, each once, with the device behind it.

#include <iosfwd>
#include <string>
#include <vector>

#include "serial/PortDiscovery.h"

namespace zelk::cli {

struct ListedPort {
    int number;        // n of COMn
    std::string name;  // "COM03"
    SystemPort port;   // as the system reported it
};

// The entries of the port box, built from what the system lists, in its order.
std::vector<ListedPort> ListedPorts(const std::vector<SystemPort>& system);

// A port of the list, by COM number; null, after saying on `err` that `portName` is not a port
// of this machine, when it has none.
const ListedPort* FindListedPort(const std::vector<ListedPort>& listed, int number,
                                 const std::string& portName, std::ostream& err);

// One line per port: text for a person, or one JSON object per line.
void PrintPorts(std::ostream& out, const std::vector<ListedPort>& ports, bool json);

}  // namespace zelk::cli
