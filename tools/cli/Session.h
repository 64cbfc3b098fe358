#pragma once

// Runs a checked command line: finds the port, opens it as the window's "Open" does, runs the
// command list (N rounds for --repeat) through the operations core, and reports each command.

#include <iosfwd>
#include <vector>

#include "CommandLine.h"
#include "serial/PortDiscovery.h"

namespace zelk::cli {

// `machinePorts` is what the system lists (the port box's source). Returns the exit status.
int RunInvocation(const Invocation& invocation, const std::vector<SystemPort>& machinePorts,
                  std::ostream& out, std::ostream& err);

}  // namespace zelk::cli
