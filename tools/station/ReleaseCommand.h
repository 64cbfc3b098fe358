#pragma once

// `zelk-qrt-station release`: gives an address back on purpose (a scrapped unit, a corrected
// list), recorded with its reason; and the list rows a store would refuse, for check-plan --db.

#include <iosfwd>
#include <string>
#include <vector>

#include "StationCommandLine.h"
#include "records/RecordArchive.h"
#include "station/Plan.h"

namespace zelk::station {

// Exit statuses of `release`: 0 released, 1 nothing held to release, 2 usage error, 4 the
// records store cannot be reached or written.
inline constexpr int kReleaseDone = 0;
inline constexpr int kReleaseNothing = 1;

// check-plan: the plan's summary line on `out`; with --db, also each list row the store would
// refuse on `err`, which makes it a plan error. Returns the exit status.
int CheckPlanAgainstStore(const StationOptions& options, const Plan& plan, std::ostream& out,
                          std::ostream& err);

// Runs `release` with its arguments (argv[0] is the subcommand's name). Returns the exit status.
int RunReleaseCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The rows of the plan's unit list whose address the store gave to another MAC, one line each
// as the unit would fail; empty when there are none (or the plan has no list). False with
// `error` set when the store cannot be read.
bool RefusedListRows(const Plan& plan, records::RecordArchive& archive,
                     std::vector<std::string>& refused, std::string& error);

}  // namespace zelk::station
