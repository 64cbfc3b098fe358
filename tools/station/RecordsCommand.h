#pragma once

// `zelk-qrt-station records`: the runs of a store, newest first, as text, CSV or JSON lines,
// and the option words it shares with `report`.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/RecordArchive.h"

namespace zelk::station {

// Exit statuses of `records` and `report`: 0 done, 2 usage error (nothing read), 4 the records
// store cannot be reached or read.
inline constexpr int kRecordsOk = 0;
inline constexpr int kRecordsUsage = 2;
inline constexpr int kRecordsUnreachable = 4;

// An ISO 8601 date or date-time in local time ("2024-05-02", "2024-05-02T14:03",
// "2024-05-02 14:03:07") as the start of what it names, and the end of it: a date covers the
// whole day, a date-time its whole last minute or second. None when it is not one.
struct LocalPeriod {
    std::chrono::system_clock::time_point begin;
    std::chrono::system_clock::time_point end;  // exclusive
};
std::optional<LocalPeriod> ParseLocalDate(std::string_view text);

// Narrows `filter` to runs started from `since` and until `until`, either of them left out when
// empty. Returns empty, or the complaint about the one that is not a date.
std::string FilterPeriod(const std::string& since, const std::string& until,
                         records::RunFilter& filter);

// A store named by --db, opened for reading as `records` and `report` do.
struct StoreForReading {
    std::unique_ptr<records::RecordArchive> archive;
    std::string shown;        // the location as it may be shown: a URL without its password
    int status = kRecordsOk;  // kRecordsUsage or kRecordsUnreachable when `archive` is not set
};

// Opens `db` for reading; when it cannot, says why on `err` as "PROGRAM: why".
StoreForReading OpenStoreForReading(const std::string& db, std::string_view program,
                                    std::ostream& err);

// Runs `records` with its arguments (argv[0] is the subcommand's name). Returns the exit status.
int RunRecordsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace zelk::station
