#pragma once

// The operator window's command line, read before the toolkit starts so that --help, --version
// and a usage error need no display. Arguments it does not know are the toolkit's (-platform ...).

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "StationCommandLine.h"

namespace zelk::operator_ {

struct OperatorOptions {
    std::optional<std::string> plan;
    std::vector<station::FixtureName> fixtures;
    std::optional<std::string> db;
    std::optional<std::string> station;
    std::optional<std::string> operatorName;
    bool fullScreen = false;
};

// Reads the command line. Help and the version go to `out`, a usage error to `err`. Returns the
// options, or nothing with `exitStatus` set.
std::optional<OperatorOptions> ParseOperatorCommandLine(int argc, const char* const* argv,
                                                        std::ostream& out, std::ostream& err,
                                                        int& exitStatus);

}  // namespace zelk::operator_
