#pragma once

// The words that name commands and results in reports and records: the command-line tool's
// report, the station's steps and the records read back all use these, so one unit's step reads
// as the tool's command does.

#include <string_view>

#include "operations/Operations.h"
#include "protocol/Result.h"

namespace zelk {

// The command word of a single-command operation: "version", "get-ip", ...; a Test ALL stage
// reports as its own command.
std::string_view WordOf(Operation operation);

// "ok", "refused", "checksum-error", "timeout", "port-error", "malformed".
std::string_view KindWord(ResultKind kind);

}  // namespace zelk
