#pragma once

// The port box's list (serial/PortLookup.h) for the command line: a port looked up by number,
// and the list printed.

#include <iosfwd>
#include <string>
#include <vector>

#include "serial/PortLookup.h"

namespace zelk::cli {

// A port of the list, by COM number; null, after saying on `err` that `portName` is not a port
// of this machine, when it has none.
const ListedPort* FindListedPort(const std::vector<ListedPort>& listed, int number,
                                 const std::string& portName, std::ostream& err);

// One line per port: text for a person, or one JSON object per line.
void PrintPorts(std::ostream& out, const std::vector<ListedPort>& ports, bool json);

}  // namespace zelk::cli
