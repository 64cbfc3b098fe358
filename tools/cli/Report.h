#pragma once

// How what one command left behind is written out: a text block for a person, or one JSON
// line for a script. Also the summary line that ends a --repeat run.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RunStats.h"
#include "operations/CommandRecord.h"

namespace zelk::cli {

// A duration given in microseconds, in milliseconds: as a number, and as text with three
// decimals.
double Millis(std::uint64_t micros);
std::string MillisText(std::uint64_t micros);

// The command's text block, ending in a blank line.
void WriteText(std::ostream& out, const CommandRecord& record, bool showRound);

// The command as one JSON line (without its line break).
std::string JsonLine(const CommandRecord& record);

// The summary line of a --repeat run, as text or as one JSON line.
void WriteSummary(std::ostream& out, const RunStats& stats, int rounds, bool json);

// Writes `text` to `out` and flushes it. False when not all of it got there (a full disk, a
// closed descriptor), after a line on `err` saying why: a script must never take a lost report
// for a good one.
bool WriteReport(std::ostream& out, std::string_view text, std::ostream& err);

}  // namespace zelk::cli
