#pragma once

// Runs a CLI11 parser the way our programs answer: help and the version on standard output, a
// usage error on standard error after the program's name, with the usage status.

#include <CLI/CLI.hpp>

#include <ostream>
#include <sstream>
#include <string_view>

namespace zelk::cli {

// Parses `argv` into `app`. Returns true when there is something to run; false with
// `exitStatus` 0 after help or the version, `usageStatus` after a usage error.
inline bool ParseArguments(CLI::App& app, int argc, const char* const* argv,
                           std::string_view program, int usageStatus, std::ostream& out,
                           std::ostream& err, int& exitStatus) {
    try {
        app.parse(argc, argv);
        return true;
    } catch (const CLI::ParseError& error) {
        std::ostringstream errors;
        exitStatus = app.exit(error, out, errors);
        if (exitStatus != 0) {
            err << program << ": " << errors.str();
            exitStatus = usageStatus;
        }
        return false;
    }
}

}  // namespace zelk::cli
