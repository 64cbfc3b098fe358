/*
 * Counts results by kind and sorts durations into a fixed set of buckets. Adding touches one
 * bucket and the running count, minimum and maximum; the median is found later by walking the
 * buckets upwards. BucketOf and MiddleOf must agree on the layout, since the walk turns an index
 * back into a time.
 */
#include "RunStats.h"

#include <algorithm>
#include <bit>

namespace zelk::cli {
namespace {

// Below 2^10 µs a bucket per microsecond; above, each power of two in 512 buckets.
constexpr unsigned kExactBits = 10;
constexpr unsigned kSubBits = 9;
constexpr unsigned kLargestPower = 44;  // about 203 days; anything longer counts as that
constexpr std::uint64_t kExact = std::uint64_t{1} << kExactBits;
constexpr std::uint64_t kSub = std::uint64_t{1} << kSubBits;
constexpr std::size_t kBucketCount = kExact + (kLargestPower - kExactBits + 1) * kSub;

std::size_t BucketOf(std::uint64_t micros) {
    // Without this cap, a duration of 2^45 µs or more would index past the last bucket.
    micros = std::min(micros, (std::uint64_t{1} << (kLargestPower + 1)) - 1);
    if (micros < kExact) return static_cast<std::size_t>(micros);
    const unsigned power = static_cast<unsigned>(std::bit_width(micros)) - 1;
    // The nine bits below the leading one: 3000 has power 11, 3000 >> 2 is 750, so sub is 238 and
    // the bucket 1024 + 512 + 238 = 1774.
    const std::uint64_t sub = (micros >> (power - kSubBits)) & (kSub - 1);
    return static_cast<std::size_t>(kExact + (power - kExactBits) * kSub + sub);
}

// The middle of a bucket's range.
std::uint64_t MiddleOf(std::size_t bucket) {
    if (bucket < kExact) return bucket;
    const std::size_t above = bucket - kExact;
    const unsigned power = static_cast<unsigned>(above / kSub) + kExactBits;
    const std::uint64_t low = (kSub + above % kSub) << (power - kSubBits);
    const std::uint64_t width = std::uint64_t{1} << (power - kSubBits);
    return low + width / 2;
}

}  // namespace

DurationHistogram::DurationHistogram() : buckets_(kBucketCount, 0) {}

void DurationHistogram::Add(std::uint64_t micros) {
    ++buckets_[BucketOf(micros)];
    min_ = count_ == 0 ? micros : std::min(min_, micros);
    max_ = count_ == 0 ? micros : std::max(max_, micros);
    ++count_;
}

std::uint64_t DurationHistogram::Median() const {
    if (count_ == 0) return 0;
    const std::uint64_t rank = (count_ + 1) / 2;
    std::uint64_t seen = 0;
    for (std::size_t bucket = 0; bucket < buckets_.size(); ++bucket) {
        seen += buckets_[bucket];
        // A lone 3000 lies in the bucket 3000 to 3003, whose middle 3002 was never measured; the
        // clamp gives 3000.
        if (seen >= rank) return std::clamp(MiddleOf(bucket), min_, max_);
    }
    return max_;
}

void RunStats::Add(ResultKind kind, std::uint64_t micros) {
    ++counts_[static_cast<std::size_t>(kind)];
    durations_.Add(micros);
}

}  // namespace zelk::cli
