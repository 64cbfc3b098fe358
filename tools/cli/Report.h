#pragma once

// What one command left behind, and how it is written out: a text block for a person, or one
// JSON line for a script. Also the summary line that ends a --repeat run.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RunStats.h"
#include "operations/Operations.h"
#include "protocol/ModuleConsole.h"

namespace zelk::cli {

struct CommandRecord {
    Operation operation = Operation::VersionCheck;
    bool inTestAll = false;  // a stage of Test ALL, with that chain's texts
    int round = 1;
    std::string port;  // "COM03"; empty when the port was named by its device
    std::string device;
    bool pdpSide = false;
    // The lines as the window's Tx log, Rx log and result memo show them.
    std::vector<std::string> txLines, rxLines, resultLines;
    // The frames received but passed over as late replies to other commands, as hexadecimal
    // text. They were logged first: they are the first Rx lines, the reply (if any) the last.
    std::vector<std::string> dropped;
    // What the command wrote into the address fields (get-ip) and the MAC fields (mac).
    std::optional<std::array<std::string, kOctetFieldCount>> network;
    std::optional<std::array<std::string, kMacFieldCount>> mac;
    int result = 0;
    std::string status;  // the message bar as it shows the text: in capitals
    std::string dialog;  // the outcome dialog's text; empty when none opened
    std::uint64_t micros = 0;
};

// A duration given in microseconds, in milliseconds: as a number, and as text with three
// decimals.
double Millis(std::uint64_t micros);
std::string MillisText(std::uint64_t micros);

// "ok", "refused", "checksum-error", "timeout", "port-error", "malformed".
std::string_view KindWord(ResultKind kind);

// The command's text block, ending in a blank line.
void WriteText(std::ostream& out, const CommandRecord& record, bool showRound);

// The command as one JSON line (without its line break).
std::string JsonLine(const CommandRecord& record);

// The values JsonLine writes as "fields", "tx" and "rx", for a program that keeps them without
// writing a JSON line and reading it back.
struct CommandValues {
    std::vector<std::pair<std::string, std::string>> fields;  // in the JSON line's order
    std::optional<std::string> tx, rx;                        // hexadecimal; none for null
};
CommandValues ValuesOf(const CommandRecord& record);

// The summary line of a --repeat run, as text or as one JSON line.
void WriteSummary(std::ostream& out, const RunStats& stats, int rounds, bool json);

// Writes `text` to `out` and flushes it. False when not all of it got there (a full disk, a
// closed descriptor), after a line on `err` saying why: a script must never take a lost report
// for a good one.
bool WriteReport(std::ostream& out, std::string_view text, std::ostream& err);

}  // namespace zelk::cli
