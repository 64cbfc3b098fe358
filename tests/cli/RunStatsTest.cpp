#include "RunStats.h"

#include <gtest/gtest.h>

namespace zelk::cli {
namespace {

TEST(DurationHistogram, ExactBelowAMillisecondAndCloseAbove) {
    DurationHistogram exact;
    for (std::uint64_t micros : {90, 40, 1000, 70, 55}) exact.Add(micros);
    EXPECT_EQ(exact.Min(), 40U);
    EXPECT_EQ(exact.Median(), 70U);
    EXPECT_EQ(exact.Max(), 1000U);

    DurationHistogram wide;
    for (std::uint64_t micros : {1'000'000, 3'000'000, 10'000'000}) wide.Add(micros);
    EXPECT_NEAR(static_cast<double>(wide.Median()), 3'000'000.0, 3'000'000.0 * 0.002);
    EXPECT_EQ(wide.Max(), 10'000'000U);  // the ends are kept exactly
    wide.Add(~std::uint64_t{0});         // beyond the last bucket: counted, never out of range
    EXPECT_EQ(wide.Count(), 4U);
}

TEST(DurationHistogram, EmptyHasNoMedian) {
    EXPECT_EQ(DurationHistogram().Median(), 0U);
}

}  // namespace
}  // namespace zelk::cli
