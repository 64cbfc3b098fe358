// The records store's contract, the same on SQLite and on PostgreSQL: a unit read back as it was
// committed, the filters of `records`, the pool's address rules, reopening and the schema check.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "records/RecordCodec.h"
#include "records/StoreFixture.h"

namespace zelk::testing {
namespace {

using records::AddressPool;
using records::Octets;
using records::RunFilter;
using records::StoredRun;
using records::Verdict;

// A failed read is reported but does not stop the test: the runs delivered before it are still
// returned, in the order the store gave them.
std::vector<StoredRun> Runs(records::RecordArchive& archive, const RunFilter& filter = {}) {
    std::vector<StoredRun> runs;
    EXPECT_EQ(archive.ForEachRun(filter, [&](const StoredRun& run) { runs.push_back(run); }), "");
    return runs;
}

AddressPool Pool(std::uint8_t first, std::uint8_t last) {
    return AddressPool{{10, 0, 0, first}, {10, 0, 0, last}, {255, 255, 255, 0},
                       {10, 0, 0, 1},     {10, 0, 0, 2},    {0, 0, 0, 0}};
}

// 0 stands for a claim without settings. No pool in these tests starts below 1, so it cannot be
// mistaken for an address that was given.
std::uint8_t LastOctet(const records::ClaimResult& claim) {
    EXPECT_EQ(claim.status.text, "");
    return claim.settings ? claim.settings->ip[3] : 0;
}

using StoreTest = EngineTest;

TEST_P(StoreTest, AUnitReadsBackAsCommitted) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    records::UnitRecord failed = SampleUnit("00:1A:2B:3C:4D:FF", 1'700'000'000, Verdict::Fail);
    // Port here and MAC below are emptied to prove that a missing value comes back as missing and
    // not as an empty string.
    failed.port.reset();
    records::UnitRecord anonymous = SampleUnit("", 1'700'000'100, Verdict::Aborted, 1);
    anonymous.mac.reset();
    ASSERT_EQ(archive->CommitUnit(failed), "");
    ASSERT_EQ(archive->CommitUnit(anonymous), "");

    RunFilter all;
    all.withSteps = true;
    const auto runs = Runs(*archive, all);
    // This must stop the test on a mismatch, because the loop uses the index of each run to look
    // into the two-element `expected`.
    ASSERT_EQ(runs.size(), 2u);
    const records::UnitRecord* expected[] = {&anonymous, &failed};  // newest first
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const records::UnitRecord& got = runs[i].unit;
        const records::UnitRecord& want = *expected[i];
        EXPECT_EQ(got.station, want.station);
        EXPECT_EQ(got.operatorName, want.operatorName);
        EXPECT_EQ(got.port, want.port);
        EXPECT_EQ(got.device, want.device);
        EXPECT_EQ(got.plan, want.plan);
        EXPECT_EQ(got.planHash, want.planHash);
        EXPECT_EQ(got.mac, want.mac);
        EXPECT_EQ(got.started, want.started);
        EXPECT_EQ(got.ended, want.ended);
        EXPECT_EQ(got.verdict, want.verdict);
        EXPECT_EQ(got.reason, want.reason);
        EXPECT_EQ(got.address, want.address);
        // Stops before the inner loop, which indexes both step lists with one counter.
        ASSERT_EQ(got.steps.size(), want.steps.size());
        for (std::size_t s = 0; s < got.steps.size(); ++s) {
            EXPECT_EQ(got.steps[s].command, want.steps[s].command);
            EXPECT_EQ(got.steps[s].result, want.steps[s].result);
            EXPECT_EQ(got.steps[s].fields, want.steps[s].fields);
            EXPECT_EQ(got.steps[s].expected, want.steps[s].expected);
            EXPECT_EQ(got.steps[s].tx, want.steps[s].tx);
            EXPECT_EQ(got.steps[s].rx, want.steps[s].rx);
            EXPECT_EQ(got.steps[s].dropped, want.steps[s].dropped);
            EXPECT_EQ(got.steps[s].tries, want.steps[s].tries);
            // The time is a floating-point number, so it is compared with gtest's tolerance of a
            // few units in the last place.
            EXPECT_DOUBLE_EQ(got.steps[s].ms, want.steps[s].ms);
            EXPECT_EQ(got.steps[s].reason, want.steps[s].reason);
        }
    }
    // These values sit on the stored run beside the unit, so the loop above did not cover them.
    // Index 1 is the failed unit: it started 100 seconds before the anonymous one and so comes
    // second.
    EXPECT_EQ(runs[1].failedStep, "get-ip");
    EXPECT_EQ(runs[1].firmware, "10AB0001");
    EXPECT_EQ(runs[0].failedStep, "version");
}

TEST_P(StoreTest, RunsAreFilteredAndNewestFirst) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    // started: 1000, 2000, 3000, 4000 seconds; the second on another station and failing.
    const std::string macs[] = {"00:1A:2B:3C:4D:01", "00:1A:2B:3C:4D:02", "00:1A:2B:3C:4D:01",
                                "00:1A:2B:3C:4D:03"};
    for (int i = 0; i < 4; ++i) {
        // The second unit is the odd one out in both verdict and station, so those two filters
        // each have something to keep and something to leave out. The first and third share a MAC
        // for the same reason.
        auto unit = SampleUnit(macs[i], 1000 * (i + 1), i == 1 ? Verdict::Fail : Verdict::Pass);
        if (i == 1) unit.station = "line-2";
        ASSERT_EQ(archive->CommitUnit(unit), "");
    }
    using std::chrono::seconds;
    using Time = std::chrono::system_clock::time_point;
    struct Case {
        const char* name;
        RunFilter filter;
        std::vector<std::string> macs;
    };
    // Starts from a default filter and sets just what the case names, so a wrong result points at
    // that field.
    const auto filter = [](auto fill) {
        RunFilter f;
        fill(f);
        return f;
    };
    // The bounds are put exactly on a start time. Since 2000 keeps the run at 2000; until 3000
    // drops the run at 3000 and leaves those at 2000 and 1000. Expected MACs are listed newest
    // first, and a different order fails as well.
    const Case cases[] = {
        {"all", {}, {macs[3], macs[2], macs[1], macs[0]}},
        {"mac", filter([&](RunFilter& f) { f.mac = macs[0]; }), {macs[2], macs[0]}},
        {"since is inclusive",
         filter([](RunFilter& f) { f.since = Time{seconds{2000}}; }),
         {macs[3], macs[2], macs[1]}},
        {"until is exclusive",
         filter([](RunFilter& f) { f.until = Time{seconds{3000}}; }),
         {macs[1], macs[0]}},
        {"verdict", filter([](RunFilter& f) { f.verdict = Verdict::Fail; }), {macs[1]}},
        {"station",
         filter([](RunFilter& f) { f.station = "line-1"; }),
         {macs[3], macs[2], macs[0]}},
        {"together",
         filter([&](RunFilter& f) {
             // The conditions must all hold: the MAC alone matches the runs at 1000 and 3000, and
             // 1500 as the lower bound leaves just the one at 3000.
             f.mac = macs[0];
             f.since = Time{seconds{1500}};
             f.station = "line-1";
         }),
         {macs[2]}},
        {"unknown mac", filter([](RunFilter& f) { f.mac = "00:00:00:00:00:00"; }), {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& run : Runs(*archive, c.filter)) got.push_back(run.unit.mac.value_or(""));
        EXPECT_EQ(got, c.macs) << c.name;
    }
}

// The calls build on each other: every claim changes what the pool has left, so moving or adding
// one changes the addresses expected after it.
TEST_P(StoreTest, PoolAddressesFollowTheirMac) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    const AddressPool pool = Pool(10, 12);
    const Octets ip10{10, 0, 0, 10};
    const Octets ip11{10, 0, 0, 11};
    // A new MAC gets the lowest free address, a MAC seen before the one it had.
    EXPECT_EQ(LastOctet(archive->ClaimPoolAddress(pool, "AA:00:00:00:00:01")), 10);
    EXPECT_EQ(LastOctet(archive->ClaimPoolAddress(pool, "AA:00:00:00:00:02")), 11);
    // Asking again gives the same address and uses up no other, even before the address is
    // confirmed.
    EXPECT_EQ(LastOctet(archive->ClaimPoolAddress(pool, "AA:00:00:00:00:01")), 10);
    // The settings are the pool's.
    const auto claim = archive->ClaimPoolAddress(pool, "AA:00:00:00:00:01");
    ASSERT_TRUE(claim.settings);
    EXPECT_EQ(claim.settings->mask, pool.mask);
    EXPECT_EQ(claim.settings->gateway, pool.gateway);
    EXPECT_EQ(claim.settings->dns1, pool.dns1);
    EXPECT_EQ(claim.settings->dns2, pool.dns2);
    // A refused address returns to the pool; a confirmed one stays its MAC's for good.
    EXPECT_EQ(archive->ConfirmAddress("AA:00:00:00:00:01", ip10), "");
    // Releasing a confirmed address is no error but has no effect; the claim three lines on still
    // gets .10 for this MAC.
    EXPECT_EQ(archive->ReleaseAddress("AA:00:00:00:00:01", ip10), "");
    // This one was never confirmed, so .11 becomes free, and the next new MAC gets it rather than
    // the untouched .12.
    EXPECT_EQ(archive->ReleaseAddress("AA:00:00:00:00:02", ip11), "");
    EXPECT_EQ(LastOctet(archive->ClaimPoolAddress(pool, "AA:00:00:00:00:03")), 11);
    EXPECT_EQ(LastOctet(archive->ClaimPoolAddress(pool, "AA:00:00:00:00:01")), 10);
    // Another MAC's release leaves an address alone.
    EXPECT_EQ(archive->ReleaseAddress("AA:00:00:00:00:09", ip11), "");
    // Had the release by the wrong MAC worked, .11 would be free again and be given here. Getting
    // .12 shows it was kept, and takes the last address of the pool.
    EXPECT_EQ(LastOctet(archive->ClaimPoolAddress(pool, "AA:00:00:00:00:04")), 12);
    // Full: a new MAC is told so, a known one still gets its own.
    const auto full = archive->ClaimPoolAddress(pool, "AA:00:00:00:00:05");
    // An exhausted pool is an answer, not a failure: the flag is set while the status text stays
    // empty.
    EXPECT_TRUE(full.exhausted);
    EXPECT_FALSE(full.settings);
    EXPECT_EQ(full.status.text, "");
    EXPECT_EQ(LastOctet(archive->ClaimPoolAddress(pool, "AA:00:00:00:00:03")), 11);
    // Confirming an address the MAC does not hold is a fault of the caller, said so.
    EXPECT_NE(archive->ConfirmAddress("AA:00:00:00:00:05", ip11), "");

    std::vector<std::pair<int, std::string>> rows;
    EXPECT_EQ(archive->ForEachAddress([&](const records::StoredAddress& address) {
        rows.emplace_back(address.ip[3],
                          address.mac.value_or("") + (address.confirmed ? " confirmed" : ""));
    }),
              "");
    // Rows are expected in address order. The MAC ending in 02 is gone, since its released address
    // went to 03, and the refused 05 left no row.
    EXPECT_EQ(rows, (std::vector<std::pair<int, std::string>>{{10, "AA:00:00:00:00:01 confirmed"},
                                                              {11, "AA:00:00:00:00:03"},
                                                              {12, "AA:00:00:00:00:04"}}));
}

TEST_P(StoreTest, OverlappingPoolsNeverShareAnAddress) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    std::set<int> given;
    // The first pool hands out all of .1 to .3. Of the second, .2 and .3 are therefore taken, so
    // its first claim gets .4 and its next finds it exhausted, though that pool was asked only
    // once before.
    for (int i = 0; i < 3; ++i)
        given.insert(LastOctet(archive->ClaimPoolAddress(Pool(1, 3), MacNumber(i))));
    const auto other = archive->ClaimPoolAddress(Pool(2, 4), MacNumber(10));
    EXPECT_EQ(LastOctet(other), 4);
    EXPECT_TRUE(archive->ClaimPoolAddress(Pool(2, 4), MacNumber(11)).exhausted);
    EXPECT_EQ(given, (std::set<int>{1, 2, 3}));
}

TEST_P(StoreTest, APoolOutOfOrderIsAnError) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    // The range starts above its end. That must be told apart from a full pool: the error text
    // names the range, and `exhausted` stays false.
    const auto claim = archive->ClaimPoolAddress(Pool(20, 10), MacNumber(1));
    EXPECT_NE(claim.status.text.find("10.0.0.20-10.0.0.10"), std::string::npos)
        << claim.status.text;
    EXPECT_FALSE(claim.exhausted);
}

TEST_P(StoreTest, TheAddressRemembersTheRunThatRecordedIt) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    const AddressPool pool = Pool(100, 101);
    const auto claim = archive->ClaimPoolAddress(pool, "00:1A:2B:3C:4D:FF");
    ASSERT_TRUE(claim.settings);
    ASSERT_EQ(archive->ConfirmAddress("00:1A:2B:3C:4D:FF", claim.settings->ip), "");
    auto unit = SampleUnit("00:1A:2B:3C:4D:FF", 5000);
    // The unit has to carry the claimed address; that is how the commit can tie the pool's entry
    // to this run.
    unit.address = claim.settings;
    ASSERT_EQ(archive->CommitUnit(unit), "");
    ASSERT_EQ(archive->CommitUnit(SampleUnit("00:1A:2B:3C:4D:FF", 6000)), "");
    RunFilter byMac;
    byMac.mac = "00:1A:2B:3C:4D:FF";
    const auto runs = Runs(*archive, byMac);
    ASSERT_EQ(runs.size(), 2u);
    // Stays empty when no address has a MAC, and then the comparison at the end fails.
    std::optional<std::int64_t> runId;
    archive->ForEachAddress([&](const records::StoredAddress& address) {
        if (address.mac) runId = address.runId;
    });
    // Newest first puts the run started at 5000 at index 1. The later run of the same MAC, at
    // 6000, must not take over the address.
    EXPECT_EQ(runId, runs[1].id);
}

TEST_P(StoreTest, ThreadsOfOneStationNeverShareAnAddress) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    const AddressPool pool = Pool(1, 20);
    // One slot for each MAC, sized beforehand: the threads write to different elements and never
    // resize the vector, so they need no lock.
    std::vector<std::optional<std::uint8_t>> given(32);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread takes every eighth MAC from its own number on: thread 3 claims for 3,
            // 11, 19 and 27. No MAC is claimed twice, so a shared address could only come from a
            // race.
            for (int i = t; i < 32; i += 8) {
                const auto claim = archive->ClaimPoolAddress(pool, MacNumber(i));
                EXPECT_EQ(claim.status.text, "");
                if (claim.settings) given[i] = claim.settings->ip[3];
            }
        });
    }
    // The slots may be read only after every thread has ended.
    for (auto& thread : threads) thread.join();
    std::set<std::uint8_t> distinct;
    for (const auto& ip : given) {
        if (ip) distinct.insert(*ip);
    }
    // 32 claims on 20 addresses: 12 must go without, and the 20 that were given must all differ. A
    // doubled address would make the set smaller than 20.
    EXPECT_EQ(distinct.size(), 20u);
    EXPECT_EQ(std::count(given.begin(), given.end(), std::nullopt), 12);
}

TEST_P(StoreTest, ReopeningKeepsEverything) {
    {
        // This store closes at the end of the block, so what follows can come only from what was
        // kept.
        auto store = records::OpenRecordStore(Location());
        ASSERT_EQ(store.error, "");
        ASSERT_EQ(store.store->CommitUnit(SampleUnit(MacNumber(1), 100)), "");
        ASSERT_TRUE(store.store->ClaimPoolAddress(Pool(1, 2), MacNumber(1)).settings);
    }
    auto store = records::OpenRecordStore(Location());
    ASSERT_EQ(store.error, "");
    EXPECT_EQ(store.store->Reachability(), "");
    // The first MAC's claim on .1 must have survived; if it were lost, this new MAC would get .1.
    EXPECT_EQ(LastOctet(store.store->ClaimPoolAddress(Pool(1, 2), MacNumber(2))), 2);
    // Opens the same location again while `store` is still open, and expects the one run committed
    // before the reopening.
    auto archive = OpenArchive();
    EXPECT_EQ(Runs(*archive).size(), 1u);
}

// Runs each test above once per engine of this build, with the engine's name at the end of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, Engines(), EngineName);

}  // namespace
}  // namespace zelk::testing
