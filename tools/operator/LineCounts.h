#pragma once

// The line's counts since Start: units passed and failed, first-pass yield and units per hour.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>

#include "records/UnitRecord.h"

namespace zelk::operator_ {

class LineCounts {
  public:
    using Clock = std::chrono::steady_clock;

    // Counts from `started` (the press of Start) on.
    explicit LineCounts(Clock::time_point started) : started_(started) {}

    // A unit ended at `now`, its record committed (or not: a unit not recorded failed).
    void UnitEnded(const records::UnitRecord& unit, Clock::time_point now);

    long long Passed() const { return passed_; }
    // Failed, aborted or not recorded: every unit that did not pass.
    long long Failed() const { return failed_; }
    // Distinct MACs whose first run since Start passed, over distinct MACs since Start (0 to 1);
    // none before the first MAC.
    std::optional<double> FirstPassYield() const;
    // Units ended in the last 60 minutes; scaled to an hour while the line has run less than
    // one. None before the fifth unit, when a rate says more about chance than about the line.
    std::optional<double> UnitsPerHour(Clock::time_point now);

  private:
    Clock::time_point started_;
    long long passed_ = 0;
    long long failed_ = 0;
    std::set<std::string> macs_;
    std::size_t firstPassed_ = 0;
    std::deque<Clock::time_point> lastHour_;
};

// The units shown in a rate once this many have ended.
inline constexpr long long kUnitsBeforeRate = 5;

}  // namespace zelk::operator_
