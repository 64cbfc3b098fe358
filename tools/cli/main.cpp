// zelk-qrt-cli: the window's commands from a terminal or a production-line script. See
// docs/cli.md.

#include <exception>
#include <iostream>
#include <sstream>

#include "CommandLine.h"
#include "Report.h"
#include "Session.h"
#include "serial/PortDiscovery.h"
#include "text/Utf8.h"

int main(int argc, char** argv) {
    using namespace zelk::cli;
    // Arguments, paths and output in UTF-8, whatever the ANSI code page.
    zelk::Utf8Arguments arguments(argc, argv);
    argc = arguments.Count();
    argv = arguments.Values();
    const zelk::Utf8ConsoleOutput console;
    // Whatever goes wrong, a script gets a status and a reason, never an abort: the module may
    // already have acted on a command.
    try {
        int status = kExitOk;
        std::ostringstream help;  // --help and --version
        const auto invocation = ParseCommandLine(argc, argv, help, std::cerr, status);
        if (!invocation)
            return WriteReport(std::cout, help.str(), std::cerr) ? status : kExitReportLost;
        return RunInvocation(*invocation, zelk::ListMachinePorts(), std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "zelk-qrt-cli: stopped by an error of the tool itself: " << error.what()
                  << '\n';
    } catch (...) {
        std::cerr << "zelk-qrt-cli: stopped by an error of the tool itself\n";
    }
    return kExitToolFailed;
}
