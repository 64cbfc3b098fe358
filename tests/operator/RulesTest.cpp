// The line's counts and the tiles' grid, without the toolkit.

#include <gtest/gtest.h>

#include "LineCounts.h"
#include "TileGrid.h"

namespace zelk::operator_ {
namespace {

using namespace std::chrono_literals;
using Clock = LineCounts::Clock;

records::UnitRecord Unit(const char* mac, records::Verdict verdict) {
    records::UnitRecord unit;
    if (mac) unit.mac = mac;
    unit.verdict = verdict;
    return unit;
}

TEST(LineCounts, FirstPassYieldCountsEachMacByItsFirstRunOnly) {
    const Clock::time_point start{};
    LineCounts counts(start);
    EXPECT_FALSE(counts.FirstPassYield());
    counts.UnitEnded(Unit("00:1A:2B:00:00:01", records::Verdict::Pass), start + 1min);
    counts.UnitEnded(Unit("00:1A:2B:00:00:02", records::Verdict::Fail), start + 2min);
    // Passes on its second run: still not a first pass.
    counts.UnitEnded(Unit("00:1A:2B:00:00:02", records::Verdict::Pass), start + 3min);
    counts.UnitEnded(Unit("00:1A:2B:00:00:03", records::Verdict::Aborted), start + 4min);
    // A unit whose MAC was never read counts as failed but names no unit for the yield.
    counts.UnitEnded(Unit(nullptr, records::Verdict::Fail), start + 5min);
    EXPECT_EQ(counts.Passed(), 2);
    EXPECT_EQ(counts.Failed(), 3);
    ASSERT_TRUE(counts.FirstPassYield());
    EXPECT_DOUBLE_EQ(*counts.FirstPassYield(), 1.0 / 3.0);
}

TEST(LineCounts, UnitsPerHourFromTheFifthUnitScaledToTheHourAndKeptCurrentWhenIdle) {
    const Clock::time_point start{};
    LineCounts counts(start);
    for (int i = 1; i <= 4; ++i)
        counts.UnitEnded(Unit("00:1A:2B:00:00:01", records::Verdict::Pass), start + i * 1min);
    // The terminal's table showed hundreds of thousands per hour after its first unit.
    EXPECT_FALSE(counts.UnitsPerHour(start + 4min));
    counts.UnitEnded(Unit("00:1A:2B:00:00:01", records::Verdict::Pass), start + 5min);
    ASSERT_TRUE(counts.UnitsPerHour(start + 6min));
    EXPECT_DOUBLE_EQ(*counts.UnitsPerHour(start + 6min), 50.0);  // 5 in a tenth of an hour
    // Idle: the rate falls as the window runs on.
    EXPECT_DOUBLE_EQ(*counts.UnitsPerHour(start + 30min), 10.0);
    // After an hour, only the units of the last 60 minutes.
    EXPECT_DOUBLE_EQ(*counts.UnitsPerHour(start + 63min), 3.0);
    EXPECT_DOUBLE_EQ(*counts.UnitsPerHour(start + 3h), 0.0);
}

struct GridCase {
    int count, width, height;
    TileGrid expected;
};

void PrintTo(const GridCase& c, std::ostream* out) {
    *out << c.count << " in " << c.width << "x" << c.height;
}

class TileGridFit : public testing::TestWithParam<GridCase> {};

TEST_P(TileGridFit, FillsTheAreaWithTheLargestTilesThatFit) {
    const GridCase& c = GetParam();
    const TileGrid grid = FitTiles(c.count, c.width, c.height, 150, 110);
    EXPECT_EQ(grid.columns, c.expected.columns);
    EXPECT_EQ(grid.rows, c.expected.rows);
    EXPECT_EQ(grid.scrolls, c.expected.scrolls);
    if (!grid.scrolls) {
        EXPECT_GE(grid.columns * grid.rows, c.count);
        EXPECT_GE(c.width / grid.columns, 150);
        EXPECT_GE(c.height / grid.rows, 110);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Areas, TileGridFit,
    testing::Values(
        // The line view's tile area on a 1280×800 screen and on an 800×480 panel.
        GridCase{16, 1270, 620, {4, 4, false}}, GridCase{8, 790, 300, {4, 2, false}},
        GridCase{1, 1270, 620, {1, 1, false}}, GridCase{3, 790, 300, {3, 1, false}},
        // More than fit: the smallest tiles, as many across as the width takes, scrolling.
        GridCase{60, 1270, 620, {8, 8, true}}, GridCase{20, 790, 300, {5, 4, true}},
        GridCase{2, 100, 50, {1, 2, true}}));

}  // namespace
}  // namespace zelk::operator_
