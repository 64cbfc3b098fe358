// zelk-qrt-cli: the window's commands from a terminal or a production-line script. See
// docs/cli.md.

#include <iostream>

#include "CommandLine.h"
#include "Session.h"
#include "serial/PortDiscovery.h"

int main(int argc, char** argv) {
    using namespace zelk::cli;
    int status = kExitOk;
    const auto invocation = ParseCommandLine(argc, argv, std::cout, std::cerr, status);
    if (!invocation) return status;
    return RunInvocation(*invocation, zelk::ListMachinePorts(), std::cout, std::cerr);
}
