#pragma once

// What `report` shows of a store, gathered in one pass over its runs, and the self-contained
// HTML page it becomes: tables and inline SVG charts drawn here, no script, nothing fetched.

#include <array>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/RecordArchive.h"

namespace zelk::station {

struct DayYield {
    int units = 0;       // units tested that day (a run without a MAC is a unit of its own)
    int firstPass = 0;   // whose first run of the day passed
    int finalPass = 0;   // whose last run of the day passed
    int withoutMac = 0;  // runs without a MAC: each a unit that did not pass, as none can be told
};

struct FirmwareSeen {
    int runs = 0;
    std::chrono::system_clock::time_point first;
    std::chrono::system_clock::time_point last;
};

// Consecutive pool addresses the store knows, and what became of them.
struct PoolRange {
    records::Octets first{};
    records::Octets last{};
    int confirmed = 0;  // a module accepted it, or may have
    int held = 0;       // claimed for a unit still being tested
    int free = 0;
};

struct ReportData {
    std::string period;  // as the page heads it, e.g. "2024-05-01 to 2024-05-02"
    std::string store;   // the store's location as it may be shown
    int runs = 0;
    int passed = 0;
    int failed = 0;
    int aborted = 0;
    std::map<std::string, DayYield> days;               // by local date, "2024-05-02"
    std::map<std::string, std::array<int, 24>> hourly;  // runs by station and local hour
    int withoutMac = 0;                                 // runs whose module's MAC was never read
    // By step and reason, the reason without its unit's values (ReasonGroup).
    std::map<std::pair<std::string, std::string>, int> failures;
    std::map<std::string, FirmwareSeen> firmware;
    // By MAC, the fixtures ("line-1 COM03") where a unit with it passed. A MAC that passed on more
    // than one is a clone tested after its original had gone: both share one address.
    std::map<std::string, std::set<std::string>> passedOn;
    std::vector<PoolRange> pools;
};

// A failure's reason without the values of its unit, so that the failures of one cause add up:
// quoted texts, MACs and addresses become "…" (`read back ip "…", written "…"`).
std::string ReasonGroup(std::string_view reason);

// Reads the runs `period` selects and every pool address into `data`.
// Returns empty, or why the store could not be read.
std::string CollectReport(records::RecordArchive& archive, const records::RunFilter& period,
                          ReportData& data);

// The whole page.
std::string ReportHtml(const ReportData& data);

}  // namespace zelk::station
