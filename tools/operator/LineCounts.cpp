/*
 * Tallies ended units as they come in, keeping the MACs seen and the recent end times, from which
 * yield and hourly rate are worked out on request.
 */
#include "LineCounts.h"

namespace zelk::operator_ {

namespace {
constexpr auto kHour = std::chrono::hours(1);
}

void LineCounts::UnitEnded(const records::UnitRecord& unit, Clock::time_point now) {
    const bool passed = unit.verdict == records::Verdict::Pass;
    ++(passed ? passed_ : failed_);
    // The insert stands before the test of `passed`, so a failed first run claims its MAC too: a
    // fail and then a pass of one MAC leave the yield at 0 of 1.
    if (unit.mac && macs_.insert(*unit.mac).second && passed) ++firstPassed_;
    lastHour_.push_back(now);
}

std::optional<double> LineCounts::FirstPassYield() const {
    if (macs_.empty()) return std::nullopt;
    return static_cast<double>(firstPassed_) / static_cast<double>(macs_.size());
}

std::optional<double> LineCounts::UnitsPerHour(Clock::time_point now) {
    if (passed_ + failed_ < kUnitsBeforeRate) return std::nullopt;
    while (!lastHour_.empty() && now - lastHour_.front() > kHour) lastHour_.pop_front();
    const auto running = now - started_;
    const double units = static_cast<double>(lastHour_.size());
    if (running >= kHour) return units;
    // Six units in the first 30 minutes give 6 / 0.5 = 12 an hour.
    const double hours = std::chrono::duration<double, std::ratio<3600>>(running).count();
    return hours > 0 ? units / hours : std::optional<double>();
}

}  // namespace zelk::operator_
