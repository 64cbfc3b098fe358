// What the station does when its records store fails: a unit that could not be recorded never
// passes, --once with no store tests nothing, and the loop waits for the store by itself.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "Station.h"
#include "StationTestSupport.h"
#include "protocol/ModuleProtocol.h"
#include "records/ForwardingStore.h"
#include "records/MemoryStore.h"
#include "station/SerialFixturePort.h"

namespace zelk::station::test {
namespace {

// The in-memory store, made to fail its reachability check or its commits on demand.
class FailingStore final : public records::ForwardingStore {
  public:
    std::atomic<bool> unreachable{false};
    std::atomic<bool> commitFails{false};
    std::atomic<int> checks{0};
    std::atomic<bool> unwritable{false};
    std::atomic<int> probes{0};
    std::atomic<int> commitsOutOfReach{0};  // so many commits fail first, the store away

    records::StoreStatus Reachability() override {
        ++checks;
        if (!unreachable) return {};
        return records::StoreStatus::Failed(records::StoreOutcome::OutOfReach,
                                            "connection refused");
    }
    records::StoreStatus Writability() override {
        ++probes;
        if (unreachable) {
            return records::StoreStatus::Failed(records::StoreOutcome::OutOfReach,
                                                "connection refused");
        }
        if (!unwritable) return {};
        return records::StoreStatus::Failed(records::StoreOutcome::Full, "disk full");
    }
    records::StoreStatus CommitUnit(const records::UnitRecord& unit) override {
        if (commitsOutOfReach > 0) {
            --commitsOutOfReach;
            return records::StoreStatus::Failed(records::StoreOutcome::OutOfReach, "server gone");
        }
        if (!commitFails) return memory_.CommitUnit(unit);
        return records::StoreStatus::Failed(records::StoreOutcome::Full, "disk full");
    }

  protected:
    records::RecordStore* Target(records::StoreStatus&) override { return &memory_; }

  private:
    records::MemoryStore memory_;
};

// A clock whose pauses end at once, each after telling the test.
class StepClock final : public LoopClock {
  public:
    std::function<void()> onPause = [] {};
    std::uint32_t Ticks() override { return zelk::SystemTickCount(); }
    void Pause(std::chrono::milliseconds, const std::function<bool()>&) override {
        onPause();
        std::this_thread::yield();
    }
};

Plan LoadTestPlan(const Rack& rack) {
    const auto path =
        rack.Write("plan.toml", "name = \"p\"\nkind = \"qrt\"\nsteps = [\"version\", \"mac\"]\n");
    std::vector<std::string> errors;
    auto plan = LoadPlan(path, errors);
    EXPECT_TRUE(plan) << testing::PrintToString(errors);
    return *plan;
}

StationOptions OnceOptions(const Rack& rack) {
    StationOptions options;
    options.once = true;
    options.json = true;
    options.station = "L1";
    options.operatorName = "ana";
    options.fixtures.push_back(
        FixtureName{0, rack.modules[0]->module.SlavePath(), rack.modules[0]->module.SlavePath()});
    return options;
}

// One --once run of the rack's fixture against `store`, in the process itself.
StationRun RunOnce(const Rack& rack, FailingStore& store, int storeWaitSeconds = 30) {
    const Plan plan = LoadTestPlan(rack);
    SystemLoopClock clock;
    std::ostringstream out, err;
    StationOptions options = OnceOptions(rack);
    options.storeWaitSeconds = storeWaitSeconds;
    const int status = RunStation(options, plan, store, clock, out, err, false);
    return StationRun{status, out.str(), err.str()};
}

TEST(StationRecords, AUnitThatCouldNotBeRecordedFailsAsNotRecorded) {
    Rack rack(1);
    FailingStore store;
    store.commitFails = true;
    const StationRun run = RunOnce(rack, store);
    EXPECT_EQ(run.status, kExitFailed);
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 1u) << run.out << run.err;
    EXPECT_EQ(units[0]["verdict"], "fail");
    EXPECT_EQ(units[0]["reason"], "NOT RECORDED: disk full");
    EXPECT_EQ(units[0]["steps"].size(), 2u) << "the module itself passed every step";
}

// A store away when the unit commits: waited for with --store-wait (the row saying so), and the
// unit recorded once it is back; without a wait, the unit is NOT RECORDED at once.
TEST(StationRecords, ACommitWaitsForTheStoreWithinStoreWait) {
    for (const int wait : {30, 0}) {
        Rack rack(1);
        FailingStore store;
        store.commitsOutOfReach = 2;
        const StationRun run = RunOnce(rack, store, wait);
        const auto units = run.Units();
        ASSERT_EQ(units.size(), 1u) << run.out << run.err;
        if (wait > 0) {
            EXPECT_EQ(run.status, kExitPassed) << run.err;
            EXPECT_EQ(units[0]["verdict"], "pass");
            EXPECT_NE(run.err.find("records store unreachable: retrying (server gone)"),
                      std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(run.status, kExitFailed);
            EXPECT_EQ(units[0]["reason"], "NOT RECORDED: server gone");
        }
    }
}

// A store out of reach, or one that cannot take a write (a full disk): nothing is sent.
TEST(StationRecords, OnceWithAStoreOutOfReachOrFullTestsNothing) {
    for (const bool full : {false, true}) {
        Rack rack(1);
        FailingStore store;
        (full ? store.unwritable : store.unreachable) = true;
        const StationRun run = RunOnce(rack, store);
        EXPECT_EQ(run.status, kExitStoreUnreachable);
        EXPECT_EQ(run.err, std::string("zelk-qrt-station: the records store cannot be reached: ") +
                               (full ? "disk full" : "connection refused") + "\n");
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(rack.modules[0]->FramesSeen(), 0u);
    }
}

TEST(StationRecords, TheLoopStartsNoUnitWhileTheStoreIsOutOfReachAndResumesByItself) {
    Rack rack(1);
    const Plan plan = LoadTestPlan(rack);
    FailingStore store;
    store.unreachable = true;
    StepClock clock;
    // The store answers again after a few looks; until then the module must hear nothing.
    std::atomic<int> pauses{0};
    std::atomic<std::size_t> framesWhileUnreachable{0};
    clock.onPause = [&] {
        if (++pauses == 5) {
            framesWhileUnreachable = rack.modules[0]->FramesSeen();
            store.unreachable = false;
        }
    };
    EventQueue events;
    UnitBudget budget(1);
    FixtureSettings settings{plan, store, clock, events, budget, [] { return false; }};
    records::UnitRecord identity;
    SerialFixturePort port(0, rack.modules[0]->module.SlavePath());
    std::thread fixture([&] { RunFixture(settings, 0, port, identity); });
    std::vector<FixtureEvent::Kind> kinds;
    std::optional<records::UnitRecord> unit;
    for (bool stopped = false; !stopped;) {
        auto event = events.Pop(std::chrono::seconds(20));
        ASSERT_TRUE(event) << "the fixture went quiet";
        kinds.push_back(event->kind);
        if (event->kind == FixtureEvent::Kind::Ended) unit = event->unit;
        stopped = event->kind == FixtureEvent::Kind::Stopped;
    }
    fixture.join();
    EXPECT_EQ(framesWhileUnreachable.load(), 0u);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), FixtureEvent::Kind::StoreUnreachable);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->verdict, records::Verdict::Pass);
}

// A full disk found by the write before a unit: the unit does not start, and each look proves
// the store first, so the module hears nothing more until the store takes a write again.
TEST(StationRecords, TheLoopStartsNoUnitWhileTheStoreCannotBeWritten) {
    Rack rack(1);
    const Plan plan = LoadTestPlan(rack);
    FailingStore store;
    store.unwritable = true;
    StepClock clock;
    std::atomic<int> pauses{0};
    std::atomic<std::size_t> framesAtFirstPause{0};
    std::atomic<std::size_t> framesWhileUnwritable{0};
    clock.onPause = [&] {
        const int pause = ++pauses;
        if (pause == 1) framesAtFirstPause = rack.modules[0]->FramesSeen();
        if (pause == 6) {
            framesWhileUnwritable = rack.modules[0]->FramesSeen();
            store.unwritable = false;
        }
    };
    EventQueue events;
    UnitBudget budget(1);
    FixtureSettings settings{plan, store, clock, events, budget, [] { return false; }};
    records::UnitRecord identity;
    SerialFixturePort port(0, rack.modules[0]->module.SlavePath());
    std::thread fixture([&] { RunFixture(settings, 0, port, identity); });
    std::vector<std::pair<FixtureEvent::Kind, std::string>> seen;
    std::optional<records::UnitRecord> unit;
    for (bool stopped = false; !stopped;) {
        auto event = events.Pop(std::chrono::seconds(20));
        ASSERT_TRUE(event) << "the fixture went quiet";
        seen.emplace_back(event->kind, event->text);
        if (event->kind == FixtureEvent::Kind::Ended) unit = event->unit;
        stopped = event->kind == FixtureEvent::Kind::Stopped;
    }
    fixture.join();
    // The one look that found the module, and nothing after it while the disk was full.
    EXPECT_GT(framesAtFirstPause.load(), 0u);
    EXPECT_EQ(framesWhileUnwritable.load(), framesAtFirstPause.load());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(),
              std::make_pair(FixtureEvent::Kind::StoreUnwritable, std::string("disk full")));
    EXPECT_GE(store.probes.load(), 6);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->verdict, records::Verdict::Pass);
}

}  // namespace
}  // namespace zelk::station::test
