/*
 * Formats command records and run totals as text or JSON, and delivers finished text with a check
 * that it was written. WriteText and JsonLine read the same record but treat a missing dialog
 * differently: the text drops the line, the JSON keeps the key with null. WriteSummary takes its
 * counts and durations from RunStats. Callers such as RunInvocation build a whole report in a
 * string stream first and then hand it to WriteReport, which detects a failed write.
 */
#include "Report.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "CommandLine.h"
#include "operations/CommandWords.h"
#include "serial/OpenFailure.h"

namespace zelk::cli {
namespace {

using Json = nlohmann::ordered_json;

// Sets the order of the results in both forms of the summary. Each kind must stand here once: a
// shorter list would still compile, with the gap filled by the enumerator of value zero.
constexpr std::array<ResultKind, kResultKindCount> kKinds{
    ResultKind::Ok,      ResultKind::Refused,   ResultKind::ChecksumError,
    ResultKind::Timeout, ResultKind::PortError, ResultKind::Malformed};

Json OrNull(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

double Millis(std::uint64_t micros) {
    return static_cast<double>(micros) / 1000.0;
}

std::string MillisText(std::uint64_t micros) {
    // The largest 64-bit count needs 17 digits, a point and three decimals, 21 characters, so 32
    // is enough.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", Millis(micros));
    return text;
}

void WriteText(std::ostream& out, const CommandRecord& record, bool showRound) {
    out << (record.inTestAll ? "all: " : "") << WordOf(record.operation);
    if (showRound) out << " (round " << record.round << ')';
    out << '\n';
    for (const std::string& line : record.txLines) out << "  Tx: " << line << '\n';
    // The mark goes by position: with two dropped replies and three received lines, the first two
    // are marked. Dropped replies must therefore stand first in rxLines.
    for (std::size_t i = 0; i < record.rxLines.size(); ++i) {
        out << "  Rx: " << record.rxLines[i];
        if (i < record.dropped.size()) out << "(passed over: the late reply of another command)";
        out << '\n';
    }
    for (const std::string& line : record.resultLines) out << "  " << line << '\n';
    if (record.network) {
        for (std::size_t row = 0; row < kAddressRows.size(); ++row) {
            const std::string caption = std::string(kAddressRows[row].caption) + ":";
            char padded[16];
            // Pads to 13 columns, the width of "MAC Address: " below, so the values line up. A
            // caption too long for the buffer is cut, not written past its end.
            std::snprintf(padded, sizeof padded, "%-13s", caption.c_str());
            out << "  " << padded << DottedRow(*record.network, row) << '\n';
        }
    }
    if (record.mac) out << "  MAC Address: " << ColonSeparatedMac(*record.mac) << '\n';
    out << "  Status: " << record.status << '\n';
    if (!record.dialog.empty()) out << "  Dialog: " << record.dialog << '\n';
    out << '\n';
}

std::string JsonLine(const CommandRecord& record) {
    const CommandValues values = ValuesOf(record);
    Json line;
    line["command"] = WordOf(record.operation);
    line["chain"] = record.inTestAll ? Json("all") : Json(nullptr);
    line["round"] = record.round;
    line["port"] = record.port.empty() ? Json(nullptr) : Json(record.port);
    line["device"] = record.device;
    line["side"] = record.pdpSide ? "pdp" : "pc";
    line["tx"] = OrNull(values.tx);
    line["rx"] = OrNull(values.rx);
    line["dropped"] = record.dropped;
    line["result"] = KindWord(KindOfResult(record.result));
    line["status"] = record.status;
    line["dialog"] = record.dialog.empty() ? Json(nullptr) : Json(record.dialog);
    // Starts as an object, so a command without values gives {} and not null.
    Json fields = Json::object();
    for (const auto& [name, value] : values.fields) fields[name] = value;
    line["fields"] = fields;
    line["ms"] = Millis(record.micros);
    // A device path is bytes, not always UTF-8 (a Latin-1 folder name): what is not UTF-8
    // becomes U+FFFD, so the line stays valid JSON and the command's record is not lost.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void WriteSummary(std::ostream& out, const RunStats& stats, int rounds, bool json) {
    const DurationHistogram& durations = stats.Durations();
    if (json) {
        Json results = Json::object();
        for (ResultKind kind : kKinds) results[std::string(KindWord(kind))] = stats.Count(kind);
        // The nulls stay when no command was counted; the histogram's zeros would read as measured
        // times.
        Json ms = {{"min", nullptr}, {"median", nullptr}, {"max", nullptr}};
        if (durations.Count() > 0)
            ms = {{"min", Millis(durations.Min())},
                  {"median", Millis(durations.Median())},
                  {"max", Millis(durations.Max())}};
        Json summary = {
            {"rounds", rounds}, {"commands", durations.Count()}, {"results", results}, {"ms", ms}};
        // The single outer key lets a script tell this line from the command lines, which begin
        // with "command".
        out << Json{{"summary", summary}}.dump() << '\n';
    } else {
        out << "summary: " << rounds << (rounds == 1 ? " round, " : " rounds, ")
            << durations.Count() << (durations.Count() == 1 ? " command:" : " commands:");
        for (std::size_t i = 0; i < kKinds.size(); ++i)
            out << (i ? ", " : " ") << KindWord(kKinds[i]) << ' ' << stats.Count(kKinds[i]);
        if (durations.Count() > 0)
            out << "; ms min " << MillisText(durations.Min()) << ", median "
                << MillisText(durations.Median()) << ", max " << MillisText(durations.Max());
        out << '\n';
    }
    out.flush();
}

bool WriteReport(std::ostream& out, std::string_view text, std::ostream& err) {
    // Cleared first, so that an error left by an earlier call is not given as the reason.
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered text may fail only when it is flushed, so the stream is tested after this.
    out.flush();
    if (out) return true;
    // Saved before anything is written to `err`, since that output may change errno.
    const int why = errno;
    err << "zelk-qrt-cli: cannot write the report to standard output";
    if (why != 0) err << ": " << MidSentence(std::strerror(why));
    err << '\n';
    return false;
}

}  // namespace zelk::cli
