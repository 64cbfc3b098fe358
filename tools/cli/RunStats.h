#pragma once

// What --repeat sums up: how many commands ended in each kind of result, and the spread of their
// durations. The memory stays the same however long the run: durations go into a fixed set of
// buckets, not a list.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Result.h"

namespace zelk::cli {

inline constexpr std::size_t kResultKindCount = 6;

// Durations in microseconds, kept exactly below 1024 µs and within 0.2 % above.
class DurationHistogram {
  public:
    DurationHistogram();
    void Add(std::uint64_t micros);
    std::uint64_t Count() const { return count_; }
    std::uint64_t Min() const { return min_; }
    std::uint64_t Max() const { return max_; }
    // The lower median (the ceil(n/2)-th smallest), to the precision of its bucket; 0 when empty.
    std::uint64_t Median() const;

  private:
    std::vector<std::uint64_t> buckets_;
    std::uint64_t count_ = 0;
    std::uint64_t min_ = 0;
    std::uint64_t max_ = 0;
};

class RunStats {
  public:
    void Add(ResultKind kind, std::uint64_t micros);
    std::uint64_t Count(ResultKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
    const DurationHistogram& Durations() const { return durations_; }

  private:
    std::array<std::uint64_t, kResultKindCount> counts_{};
    DurationHistogram durations_;
};

}  // namespace zelk::cli
