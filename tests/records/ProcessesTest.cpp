// Other processes on one store: four stations of four fixtures drawing from one pool, a
// station killed in the middle of its commits, again and again, and stations that start at
// once on a new store.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "records/SqlitePragma.h"
#include "records/StoreFixture.h"
#include "records/WriterProcess.h"

namespace zelk::testing {
namespace {

// A writer and the number of the last unit it said it committed.
class Writer : public WriterProcess {
  public:
    using WriterProcess::WriterProcess;

    // The number of the last unit the writer says it committed, waiting until it says at least
    // `atLeast`; fails the test when it does not within the deadline.
    int CommittedAtLeast(int atLeast) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (last_ < atLeast) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::string chunk;
            if (left.count() <= 0) {
                ADD_FAILURE() << "the writer did not commit unit " << atLeast << " in time";
                return last_;
            }
            if (!ReadOutput(left, chunk)) {
                ADD_FAILURE() << "the writer ended before unit " << atLeast;
                return last_;
            }
            for (const char c : chunk) {
                if (c == '\n') {
                    last_ = std::stoi(line_);
                    line_.clear();
                } else if (c != '\r') {  // Windows ends its lines with CR LF
                    line_ += c;
                }
            }
        }
        return last_;
    }

  private:
    std::string line_;
    int last_ = -1;
};

using ProcessesTest = EngineTest;

TEST_P(ProcessesTest, FourStationsOfFourFixturesNeverShareAnAddress) {
    records::OpenRecordStore(Location());  // made once, as an administrator would
    std::vector<std::unique_ptr<Writer>> stations;
    for (int s = 0; s < 4; ++s) {
        stations.push_back(std::make_unique<Writer>(std::vector<std::string>{
            "units", Location(), std::to_string(s * 30), "30", "4", "10.0.1.1", "10.0.1.100"}));
    }
    for (auto& station : stations) EXPECT_EQ(station->Wait(), 0);

    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    std::map<std::string, std::string> ipOfMac;
    std::set<std::string> ips;
    int exhausted = 0;
    int runs = 0;
    archive->ForEachRun({}, [&](const records::StoredRun& run) {
        ++runs;
        if (run.unit.verdict == records::Verdict::Pass) {
            ASSERT_TRUE(run.unit.address);
            const std::string ip = records::DottedQuad(run.unit.address->ip);
            EXPECT_TRUE(ips.insert(ip).second) << ip << " given twice";
            ipOfMac[run.unit.mac.value_or("")] = ip;
        } else {
            EXPECT_EQ(run.unit.reason, "pool exhausted");
            ++exhausted;
        }
    });
    EXPECT_EQ(runs, 120);
    EXPECT_EQ(ips.size(), 100u);
    EXPECT_EQ(exhausted, 20);
    int held = 0;
    archive->ForEachAddress([&](const records::StoredAddress& address) {
        ASSERT_TRUE(address.mac);
        EXPECT_TRUE(address.confirmed);
        EXPECT_EQ(ipOfMac[*address.mac], records::DottedQuad(address.ip));
        ++held;
    });
    EXPECT_EQ(held, 100);
}

// Units whose stored steps are fewer or more than the unit said it had: a half-written unit.
int HalfUnits(records::RecordArchive& archive) {
    int half = 0;
    records::RunFilter all;
    all.withSteps = true;
    archive.ForEachRun(all, [&](const records::StoredRun& run) {
        if (run.unit.steps.size() != 7 || run.unit.steps.back().command != "get-ip") ++half;
    });
    return half;
}

TEST_P(ProcessesTest, AStationKilledDuringItsCommitsLeavesWholeUnits) {
    records::OpenRecordStore(Location());
    std::mt19937 random(std::random_device{}());
    int committed = 0;  // units the killed writers said were committed, in all
    for (int round = 0; round < 25; ++round) {
        Writer writer({"loop", Location()});
        committed += writer.CommittedAtLeast(static_cast<int>(random() % 3)) + 1;
        // Killed at a random moment of a later commit (a commit is a millisecond or two).
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        writer.Kill();
        EXPECT_EQ(writer.Wait(), WriterProcess::kKilled);

        if (GetParam() == Engine::Sqlite) {
            ASSERT_EQ(Pragma(Location(), "integrity_check"), "ok") << "round " << round;
        }
        auto archive = records::OpenRecordArchive(Location());
        ASSERT_EQ(archive.error, "");
        int stored = 0;
        archive.archive->ForEachRun({}, [&](const records::StoredRun&) { ++stored; });
        ASSERT_GE(stored, committed) << "a unit reported committed is lost, round " << round;
        ASSERT_EQ(HalfUnits(*archive.archive), 0) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ProcessesTest, Engines(), EngineName);

// A line's stations started together on a store that does not exist yet: one makes it while the
// other asks for it, and both must get it (SQLite refuses the second one's write-ahead log at
// once while the first creates the tables).
TEST(SqliteStoreOpen, TwoStationsStartingAtOnceOnANewStoreBothOpenIt) {
    TempFolder folder;
    for (int round = 0; round < 20; ++round) {
        const std::string store = folder.Path() + "/line-" + std::to_string(round) + ".sqlite";
        Writer first({"units", store, "1", "1", "1", "10.0.1.1", "10.0.1.9"});
        Writer second({"units", store, "2", "1", "1", "10.0.1.1", "10.0.1.9"});
        ASSERT_EQ(first.Wait(), 0) << "round " << round;
        ASSERT_EQ(second.Wait(), 0) << "round " << round;
    }
}

}  // namespace
}  // namespace zelk::testing
