// zelk-qrt-cli: the window's commands from a terminal or a production-line script. See
// docs/cli.md.

#include <iostream>
#include <sstream>

#include "CommandLine.h"
#include "Report.h"
#include "Session.h"
#include "serial/PortDiscovery.h"

int main(int argc, char** argv) {
    using namespace zelk::cli;
    int status = kExitOk;
    std::ostringstream help;  // --help and --version
    const auto invocation = ParseCommandLine(argc, argv, help, std::cerr, status);
    if (!invocation)
        return WriteReport(std::cout, help.str(), std::cerr) ? status : kExitReportLost;
    return RunInvocation(*invocation, zelk::ListMachinePorts(), std::cout, std::cerr);
}
