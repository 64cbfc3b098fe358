#pragma once

// The station's run: --once, or the fixture loop with its display, over a checked plan and an
// opened records store.

#include <iosfwd>

#include "StationCommandLine.h"
#include "records/RecordStore.h"
#include "station/FixtureLoop.h"
#include "station/Plan.h"

namespace zelk::station {

// Checks the plan for check-plan and before a run: its errors on `err`. Returns the plan, or
// nothing.
std::optional<Plan> CheckedPlan(const std::string& path, std::ostream& err);

// Runs the fixtures the options name. `interactive`: standard output is a terminal, for the live
// table. Returns the exit status.
int RunStation(const StationOptions& options, const Plan& plan, records::RecordStore& store,
               LoopClock& clock, std::ostream& out, std::ostream& err, bool interactive);

}  // namespace zelk::station
