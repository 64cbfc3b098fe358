/*
 * Answers the version and help options on the given stream before the window is needed, and
 * reports whether it did so through an optional exit code.
 */
#include "app/ProgramOptions.h"

#include <string_view>

#include "version/Version.h"

namespace zelk::app {

namespace {

constexpr const char* kHelp =
    "usage: zelk-qrt-master [--version | --help] [Qt options]\n"
    "The window for checking and configuring ZELK and QRT display-controller modules over a\n"
    "serial line.\n"
    "\n"
    "  --version     print the version and exit\n"
    "  -h, --help    print this help and exit\n"
    "\n"
    "Environment:\n"
    "  ZELK_QRT_PORTS  a directory of links COM1 ... COM60 to serial devices, listed first in\n"
    "                  the port box\n"
    "\n"
    "The toolkit's own options apply too, e.g. -platform offscreen or -display :1.\n"
    "See zelk-qrt-master(1).\n";

}  // namespace

std::optional<int> AnswerInformationOptions(int argc, const char* const* argv, std::ostream& out) {
    // Starts at 1 to skip the program name. The first match wins: "--help --version" prints only
    // the help.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            out << "zelk-qrt-master " << kToolVersion << '\n';
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            out << kHelp;
            return 0;
        }
    }
    // An empty result means no such option was found; other arguments are passed over without
    // complaint.
    return std::nullopt;
}

}  // namespace zelk::app
