/*
 * Reads the stored runs and prints them, and holds the date parsing and store opening that go with
 * it. RunRecordsCommand turns the command line into a RunFilter, with the help of LabelMac and
 * FilterPeriod, before the store is touched, so a mistyped option opens nothing. FilterPeriod
 * rests on ParseLocalDate, which yields a begin and an exclusive end. OpenStoreForReading then
 * gives either an archive or the exit status to leave with, and ForEachRun hands over the runs one
 * at a time, each printed at once by the writer for the chosen format.
 */
#include "RecordsCommand.h"

#include <time.h>

#include <CLI/CLI.hpp>

#include <cctype>
#include <charconv>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#include "UnitJson.h"
#include "records/OpenStore.h"
#include "records/RecordCodec.h"

namespace zelk::station {
namespace {

constexpr const char* kProgram = "zelk-qrt-station records";

// Digits of `text` from `at`, exactly `count` of them.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
    // Checked before the pointers below are formed, so a text that is too short gives none and is
    // not read past its end.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + count, value);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end is compared too: in "2024-5-02" the month field is "5-", which reads as 5 but ends one
    // character early and is refused.
    if (error != std::errc{} || end != text.data() + at + count) return std::nullopt;
    return value;
}

// Takes its tm by value, because mktime rewrites the fields it is given.
std::chrono::system_clock::time_point LocalTime(tm fields) {
    // -1 leaves it to mktime to find out whether summer time held on that date; the 0 of an empty
    // tm would claim winter time and shift summer dates by the hour.
    fields.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(::mktime(&fields));
}

// A CSV cell: quoted when it must be, and never read as a formula by a spreadsheet, which takes
// a leading TAB or CR as a blank to skip before one.
std::string CsvCell(const std::string& value) {
    // The apostrophe goes in before the quoting test, so it ends up inside the quotes: =A1,"x"
    // becomes '=A1,"x" and then "'=A1,""x""".
    std::string cell = value;
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos)
        cell.insert(0, "'");
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    // A quote inside a quoted cell is written twice; other characters go through as they are.
    for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Empty for a unit without an address, which keeps the ip column in place in the CSV row.
std::string IpOf(const records::UnitRecord& unit) {
    return unit.address ? records::DottedQuad(unit.address->ip) : std::string();
}

void WriteText(std::ostream& out, const records::StoredRun& run) {
    const records::UnitRecord& unit = run.unit;
    std::string verdict(records::VerdictWord(unit.verdict));
    // toupper is undefined for negative values, which a plain char can hold, hence the step
    // through unsigned char.
    for (char& c : verdict) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A run without a port shows its device in that place, and a missing MAC shows as dashes of
    // the same width. The CSV row leaves both cells empty instead.
    out << IsoTime(unit.started) << "  " << unit.station << "  " << unit.port.value_or(unit.device)
        << "  " << unit.mac.value_or("--:--:--:--:--:--") << "  " << verdict;
    if (unit.address) out << "  " << IpOf(unit);
    if (unit.reason) out << "  " << *unit.reason;
    out << '\n';
}

void WriteCsv(std::ostream& out, const records::StoredRun& run) {
    const records::UnitRecord& unit = run.unit;
    // The order of the cells must match the header line that RunRecordsCommand writes; a column
    // added here has to be added there at the same place.
    const std::string cells[] = {IsoTime(unit.started),
                                 IsoTime(unit.ended),
                                 unit.station,
                                 unit.operatorName,
                                 unit.port.value_or(""),
                                 unit.mac.value_or(""),
                                 unit.plan,
                                 std::string(records::VerdictWord(unit.verdict)),
                                 unit.reason.value_or(""),
                                 IpOf(unit)};
    for (std::size_t i = 0; i < std::size(cells); ++i) out << (i ? "," : "") << CsvCell(cells[i]);
    out << "\r\n";
}

}  // namespace

std::optional<LocalPeriod> ParseLocalDate(std::string_view text) {
    // YYYY-MM-DD, then optionally T or ' ', HH:MM, then optionally :SS.
    const auto year = Digits(text, 0, 4);
    const auto month = Digits(text, 5, 2);
    const auto day = Digits(text, 8, 2);
    // The digit tests come first: once the day has been read the text has at least 10 characters,
    // so text[4] and text[7] exist.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Only a coarse range, the same for each month; the length of the month is tested further down
    // through mktime.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    tm fields{};
    // tm counts years from 1900 and months from 0, so 2024-05-02 is stored as 124, 4 and 2.
    fields.tm_year = *year - 1900;
    fields.tm_mon = *month - 1;
    fields.tm_mday = *day;
    tm next = fields;
    if (text.size() == 10) {
        // The end is the next local midnight, not 24 hours on, so a day on which the clocks change
        // keeps its real length. Day 32 is fine here: mktime carries it into the next month.
        next.tm_mday += 1;
    } else {
        const auto hour = Digits(text, 11, 2);
        const auto minute = Digits(text, 14, 2);
        if ((text[10] != 'T' && text[10] != ' ') || !hour || !minute || text[13] != ':' ||
            *hour > 23 || *minute > 59) {
            return std::nullopt;
        }
        fields.tm_hour = *hour;
        fields.tm_min = *minute;
        next = fields;
        if (text.size() == 16) {
            // A time without seconds covers its minute: 14:59 ends at minute 60, which mktime
            // turns into 15:00.
            next.tm_min += 1;
        } else {
            const auto second = Digits(text, 17, 2);
            // The length is tested before text[16] is read, and it also refuses anything left over
            // after the seconds.
            if (text.size() != 19 || text[16] != ':' || !second || *second > 60) {
                return std::nullopt;
            }
            fields.tm_sec = *second;
            next = fields;
            next.tm_sec += 1;
        }
    }
    // mktime rejects nothing, so a 31 February is caught by what it turns into.
    tm check = fields;
    check.tm_isdst = -1;
    ::mktime(&check);
    // 2024-02-31 comes back from mktime as 2 March, and 2 is not 31. The check runs on a copy, so
    // `fields` still holds what was typed.
    if (check.tm_mday != *day) return std::nullopt;
    return LocalPeriod{LocalTime(fields), LocalTime(next)};
}

std::string FilterPeriod(const std::string& since, const std::string& until,
                         records::RunFilter& filter) {
    // One loop serves both options; the pointer to the bound tells which one is at hand. --since
    // takes the begin of its period and --until the end, so the same date in both selects that
    // whole day. On a complaint the loop stops, and a --since already stored stays in the filter.
    for (auto [text, name, bound] : {std::tuple{&since, "--since", &filter.since},
                                     std::tuple{&until, "--until", &filter.until}}) {
        if (text->empty()) continue;
        const auto period = ParseLocalDate(*text);
        if (!period) {
            return std::string(name) + " " + *text +
                   " is not a date (2024-05-02) or a date-time (2024-05-02T14:03)";
        }
        *bound = bound == &filter.since ? period->begin : period->end;
    }
    return {};
}

StoreForReading OpenStoreForReading(const std::string& db, std::string_view program,
                                    std::ostream& err) {
    // Callers test `archive`, not `status`: the status starts as kRecordsOk and is set to
    // something else on the two failing paths. A location that cannot be understood is a usage
    // error, a store that does not open is an unreachable one.
    StoreForReading read;
    const records::LocationReading location = records::ReadStoreLocation(db);
    if (!location.location) {
        err << program << ": " << location.error << '\n';
        read.status = kRecordsUsage;
        return read;
    }
    records::OpenedArchive opened = records::OpenRecordReader(*location.location);
    if (!opened.archive) {
        err << program << ": " << opened.error << '\n';
        read.status = kRecordsUnreachable;
        return read;
    }
    read.archive = std::move(opened.archive);
    read.shown = location.location->Shown();
    return read;
}

int RunRecordsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Prints the runs of the records store, newest first: one line each, CSV with "
        "--csv, or the station's JSON unit objects with --json.",
        kProgram};
    std::string db, mac, since, until, verdict, station;
    bool csv = false, json = false;
    app.add_option("--db", db, "the store: an SQLite file or a postgresql:// URL")
        ->type_name("PATH|URL");
    app.add_option("--mac", mac, "one unit's runs, its MAC as on the label or as 12 hex digits")
        ->type_name("MAC");
    app.add_option("--since", since, "runs started from then (a date: from its midnight)")
        ->type_name("DATE");
    app.add_option("--until", until, "runs started until then (a date: the whole day)")
        ->type_name("DATE");
    app.add_option("--verdict", verdict, "runs with this verdict")
        ->check(CLI::IsMember({"pass", "fail", "aborted"}))
        ->type_name("pass|fail");
    app.add_option("--station", station, "runs of this station")->type_name("NAME");
    auto* csvFlag = app.add_flag("--csv", csv, "a header line, then one CSV row per run");
    app.add_flag("--json", json, "one JSON object per run, steps included")->excludes(csvFlag);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 throws for --help as well, with exit code 0, so that case ends as kRecordsOk; its
        // other codes are all folded into kRecordsUsage.
        return app.exit(error, out, err) == 0 ? kRecordsOk : kRecordsUsage;
    }

    records::RunFilter filter;
    const auto usage = [&](const std::string& message) {
        err << kProgram << ": " << message << '\n';
        return kRecordsUsage;
    };
    if (!mac.empty()) {
        filter.mac = records::LabelMac(mac);
        if (!filter.mac)
            return usage("--mac " + mac +
                         " is not a MAC as on a label (00:1A:2B:3C:4D:FF) or 12 hex digits");
    }
    if (const std::string complaint = FilterPeriod(since, until, filter); !complaint.empty()) {
        return usage(complaint);
    }
    // The parser has already let through nothing but the three words it lists.
    if (!verdict.empty()) filter.verdict = records::VerdictFromWord(verdict);
    if (!station.empty()) filter.station = station;
    // Steps are asked for only with --json, since the text and CSV writers print none.
    filter.withSteps = json;

    const StoreForReading opened = OpenStoreForReading(db, kProgram, err);
    if (!opened.archive) return opened.status;
    // Written after the store has opened, so a failed open leaves `out` empty; a store with no
    // matching run still gives the header.
    if (csv) out << "started,ended,station,operator,port,mac,plan,verdict,reason,ip\r\n";
    const records::StoreStatus read =
        opened.archive->ForEachRun(filter, [&](const records::StoredRun& run) {
            if (json) {
                out << UnitJsonLine(run.unit) << '\n';
            } else if (csv) {
                WriteCsv(out, run);
            } else {
                WriteText(out, run);
            }
        });
    // Rows are printed as they are read, so a read that fails midway has already put some out.
    // They are flushed ahead of the error message, and the exit status is what tells a partial
    // listing from a full one.
    out.flush();
    if (!read.Done()) {
        err << kProgram << ": " << read.text << '\n';
        return kRecordsUnreachable;
    }
    return kRecordsOk;
}

}  // namespace zelk::station
