// The fixture loop against modules in memory on a clock of its own: which module is in the
// fixture and when, told by a timeline; the loop's pauses and the protocol's time-outs advance
// that clock, so the tests take no real time. A swap, a silent look, a failed open, a refusing
// module, a pulled unit, a retest, two fixtures with one MAC, and MACs that cannot name a unit.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ModuleBehaviour.h"
#include "protocol/Frame.h"
#include "records/ForwardingStore.h"
#include "records/MemoryStore.h"
#include "station/FixtureLoop.h"

namespace zelk::station {
namespace {

// Virtual milliseconds, advanced by the loop's pauses and the port's waits.
class VirtualClock final : public LoopClock {
  public:
    std::uint32_t Ticks() override { return static_cast<std::uint32_t>(now); }
    // The step is 50 ms and the remainder is not cut short, so a pause of 120 ms moves the clock
    // by 150. The stop question is asked before each step, so a loop that is already stopping
    // spends no virtual time here.
    void Pause(std::chrono::milliseconds duration, const std::function<bool()>& stopping) override {
        // In steps, so that a retest request ends the pause early as it would in real time.
        for (long long left = duration.count(); left > 0 && !stopping(); left -= 50) now += 50;
    }
    std::atomic<long long> now{0};
};

// What the fixture holds from `from` (virtual ms) on.
struct Phase {
    // Phases are listed in ascending order of this value, because the lookup keeps the last one
    // whose start has been reached.
    long long from;
    enum What { Empty, Module, Refusing, Unopenable, Gone } what;
    const char* mac = "";
};

// A fixture whose content follows a timeline: a module that answers as a healthy QRT module
// with the phase's MAC, nothing, a module that refuses every command, a device there that
// cannot be opened, or no device at all.
class TimelineFixture final : public FixturePort {
  public:
    TimelineFixture(VirtualClock& clock, std::vector<Phase> timeline)
        : clock_(clock), timeline_(std::move(timeline)) {}

    // An empty fixture still opens: the adapter is there and only the module is missing.
    // Unopenable and Gone both fail here, and what tells them apart for the loop is DevicePresent.
    bool Open() override {
        const Phase::What what = Now().what;
        if (what == Phase::Unopenable || what == Phase::Gone) return false;
        open_ = true;
        return true;
    }
    void Close() override { open_ = false; }
    bool DevicePresent() override { return Now().what != Phase::Gone; }
    std::string FailureText() const override { return "cannot open COM01: busy"; }
    std::string Device() const override { return "/dev/ttyUSB0"; }

    // The result is a state and not a byte count: -3 when the port is closed, 0 when nothing
    // waits, 1 when bytes were copied. Write uses the same values.
    int Read(std::uint8_t* buffer, std::size_t count) override {
        if (!open_) return -3;
        if (input_.empty()) return 0;
        for (std::size_t i = 0; i < count && !input_.empty(); ++i) {
            buffer[i] = input_.front();
            input_.pop_front();
        }
        return 1;
    }
    int Write(const std::uint8_t* buffer, std::size_t count) override {
        if (!open_) return -3;
        // Whatever was left of an earlier reply goes first, so the next Read starts at the answer
        // to this command.
        input_.clear();
        const Phase& phase = Now();
        // The bytes go out as they would on a real line with nothing at its end. No reply is
        // queued, so the protocol's wait moves the virtual clock on until it times out.
        if (phase.what == Phase::Empty) return 1;
        const std::span<const std::uint8_t> frame(buffer, count);
        sim::ModuleValues values;
        values.mac = *sim::ParseMac(phase.mac);
        // The second byte is the command code, the third the length of the data, and the data
        // starts at the fourth. For the version command 02 A0 00 A2 03 that gives code A0 and no
        // data.
        sim::Reply reply = sim::Answer(sim::ModuleKind::Qrt, values, network_, frame[1],
                                       frame.subspan(3, frame[2]));
        if (phase.what == Phase::Refusing) reply = sim::Reply{sim::kRefusedCode, {}};
        const auto answer = BuildFrame(reply.code, reply.data);
        input_.insert(input_.end(), answer.begin(), answer.end());
        return 1;
    }
    // With a reply queued no time passes, and without one the clock jumps by the whole wait. An
    // answered command therefore costs no virtual time in this port; silence and the loop's pauses
    // are what bring the next phase nearer.
    void WaitForInput(std::uint32_t milliseconds) override {
        if (input_.empty()) clock_.now += milliseconds;
    }

  private:
    // Evaluated afresh on each call, so the content changes as soon as the clock crosses a start.
    // With phases at 0, 5'000 and 6'200, a clock at 6'199 still gives the second and 6'200 gives
    // the third. The timeline must not be empty.
    const Phase& Now() const {
        const Phase* current = &timeline_.front();
        for (const Phase& phase : timeline_)
            if (phase.from <= clock_.now) current = &phase;
        return *current;
    }

    // Held by reference because the loop advances the same clock; it has to outlive the fixture.
    VirtualClock& clock_;
    std::vector<Phase> timeline_;
    bool open_ = false;
    std::deque<std::uint8_t> input_;
    sim::NetworkOctets network_ = sim::FactoryNetwork();
};

Plan PoolPlan() {
    Plan plan;
    plan.name = "presence";
    for (const StepCommand command : {StepCommand::Version, StepCommand::Mac, StepCommand::SetIp})
        plan.steps.push_back(PlanStep{command, false, -1});
    plan.addresses = records::AddressPool{{10, 0, 0, 10}, {10, 0, 0, 19}, {255, 255, 255, 0},
                                          {10, 0, 0, 1},  {10, 0, 0, 1},  {0, 0, 0, 0}};
    return plan;
}

records::UnitRecord Identity(const char* station, const char* port) {
    records::UnitRecord identity;
    identity.station = station;
    identity.operatorName = "op";
    identity.port = port;
    return identity;
}

// One fixture run until virtual `endMs`; every event it reported, in order.
struct FixtureRun {
    std::vector<FixtureEvent> events;

    // Ended is the event that carries the finished record, so the pointer-like unit is read for
    // that kind alone. The result keeps the order in which the units ended.
    std::vector<records::UnitRecord> Units() const {
        std::vector<records::UnitRecord> units;
        for (const FixtureEvent& event : events)
            if (event.kind == FixtureEvent::Kind::Ended) units.push_back(*event.unit);
        return units;
    }
    // Text is matched as a part of the event's text. The default empty string is found in every
    // text, so leaving it out asks for the kind alone.
    bool Saw(FixtureEvent::Kind kind, const std::string& text = {}) const {
        for (const FixtureEvent& event : events)
            if (event.kind == kind && event.text.find(text) != std::string::npos) return true;
        return false;
    }
};

FixtureRun RunTimeline(const Plan& plan, std::vector<Phase> timeline, long long endMs,
                       records::RecordStore& store, RetestRequests* retests = nullptr,
                       long long retestAt = -1) {
    // Everything the settings refer to lives in this function and is declared before them, since
    // RunFixture works through those references until it returns.
    VirtualClock clock;
    TimelineFixture port(clock, std::move(timeline));
    EventQueue events;
    UnitBudget budget;
    bool asked = false;
    // The stop question also plays the operator. RunFixture occupies this thread, so the retest
    // has to be requested from a callback the loop makes itself; `asked` keeps it to one request
    // however often the question comes. The run ends once virtual time reaches endMs.
    FixtureSettings settings{plan, store, clock, events, budget, [&] {
                                 if (retests && !asked && clock.now >= retestAt) {
                                     asked = true;
                                     retests->Request(0);
                                 }
                                 return clock.now >= endMs;
                             }};
    settings.retests = retests;
    const records::UnitRecord identity = Identity("line-1", "COM01");
    RunFixture(settings, 0, port, identity);
    FixtureRun run;
    while (auto event = events.Pop(std::chrono::milliseconds(0))) run.events.push_back(*event);
    return run;
}

constexpr const char* kA = "00:1A:2B:00:00:0A";
constexpr const char* kB = "00:1A:2B:00:00:0B";

struct Timeline {
    const char* name;
    std::vector<Phase> phases;
    std::vector<std::string> macs;  // of the units, in order
};

// GoogleTest finds this by argument-dependent lookup and prints a case by its name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Timeline& timeline, std::ostream* out) {
    *out << timeline.name;
}

class Presence : public testing::TestWithParam<Timeline> {};

// The last change in any timeline is at 9'000, so a run to 20'000 leaves 11 virtual seconds in
// which a module left in place could wrongly be tested again.
TEST_P(Presence, EachModuleIsOneUnitAndTheModuleLeftInPlaceIsNotTestedAgain) {
    const Timeline& t = GetParam();
    records::MemoryStore store;
    const FixtureRun run = RunTimeline(PoolPlan(), t.phases, 20'000, store);
    std::vector<std::string> macs;
    for (const auto& unit : run.Units()) {
        macs.push_back(unit.mac.value_or("none"));
        EXPECT_EQ(unit.verdict, records::Verdict::Pass) << unit.reason.value_or("");
    }
    // Comparing the whole list checks number, order and identity together: a second test of the
    // same module would show as one MAC too many, and a unit without a MAC as "none".
    EXPECT_EQ(macs, t.macs);
}

// A different MAC makes a new unit even without a silent look. With the same MAC the gap decides:
// 900 ms of silence (5'000 to 5'900) is still the same unit, while 4 seconds of it mean the module
// was pulled and put back. A failed open for those same 4 seconds is no removal as long as the
// device is present, but a device gone for 1.5 seconds is one.
INSTANTIATE_TEST_SUITE_P(
    Station, Presence,
    testing::Values(
        Timeline{"SwappedWithinOneAndAHalfSeconds",
                 {{0, Phase::Module, kA}, {5'000, Phase::Empty}, {6'200, Phase::Module, kB}},
                 {kA, kB}},
        Timeline{"SwappedWithNoSilentLookBetween",
                 {{0, Phase::Module, kA}, {5'000, Phase::Module, kB}},
                 {kA, kB}},
        Timeline{"OneSilentLookWithTheSameMac",
                 {{0, Phase::Module, kA}, {5'000, Phase::Empty}, {5'900, Phase::Module, kA}},
                 {kA}},
        Timeline{"AFailedOpenWithTheDeviceStillThere",
                 {{0, Phase::Module, kA}, {5'000, Phase::Unopenable}, {9'000, Phase::Module, kA}},
                 {kA}},
        Timeline{"PulledAndPutBackAfterTwoSilentLooks",
                 {{0, Phase::Module, kA}, {5'000, Phase::Empty}, {9'000, Phase::Module, kA}},
                 {kA, kA}},
        Timeline{"TheAdapterGoneAndBack",
                 {{0, Phase::Module, kA}, {5'000, Phase::Gone}, {6'500, Phase::Module, kA}},
                 {kA, kA}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PresenceStates, APulledUnitKeepsItsVerdictBesideRemovedAndARefusalIsShownAsSuch) {
    records::MemoryStore store;
    const FixtureRun run = RunTimeline(PoolPlan(),
                                       {{0, Phase::Module, kA},
                                        {4'000, Phase::Empty},
                                        {8'000, Phase::Refusing, kB},
                                        {12'000, Phase::Unopenable}},
                                       16'000, store);
    // The refusing module at 8'000 has a MAC of its own and still makes no unit, so the count
    // stays at one.
    ASSERT_EQ(run.Units().size(), 1u);
    // Started carries the look's MAC; the unit's record has it from its start.
    EXPECT_TRUE(run.Saw(FixtureEvent::Kind::Started, kA));
    std::vector<FixtureEvent::Kind> after;
    bool ended = false;
    for (const FixtureEvent& event : run.events) {
        // Collected before the flag is updated, so that the Ended event itself stays out of the
        // list and its first entry is what directly follows the verdict.
        if (ended) after.push_back(event.kind);
        ended = ended || event.kind == FixtureEvent::Kind::Ended;
    }
    // Nothing after the verdict starts another unit or clears it; the row reads "removed" first.
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), FixtureEvent::Kind::Gone);
    EXPECT_TRUE(run.Saw(FixtureEvent::Kind::Refusing, "a module answers but refuses:"));
    EXPECT_TRUE(run.Saw(FixtureEvent::Kind::PortUnusable, "cannot open COM01: busy"));
    // This covers the whole run, including the time before the first unit: the module is there
    // from 0 on.
    EXPECT_FALSE(run.Saw(FixtureEvent::Kind::Waiting));
}

TEST(PresenceStates, ARetestRequestTestsTheModuleInPlaceOnceMore) {
    records::MemoryStore store;
    RetestRequests retests;
    // The module never leaves, and on its own that gives one unit. The request at 6'000 is what
    // brings the second, with 6 virtual seconds left to finish it.
    const FixtureRun run =
        RunTimeline(PoolPlan(), {{0, Phase::Module, kA}}, 12'000, store, &retests, 6'000);
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 2u);
    // The second unit got the MAC's own address again.
    ASSERT_TRUE(units[0].address && units[1].address);
    // Nine other addresses are free in the pool, so equality shows that the MAC was given its
    // earlier one back and not merely the only one left.
    EXPECT_EQ(units[0].address->ip, units[1].address->ip);
}

// The in-memory store, out of reach for its first few marks: a server restarting as a unit
// starts.
class MarksAwayStore final : public records::ForwardingStore {
  public:
    explicit MarksAwayStore(int away) : away_(away) {}
    records::MarkResult MarkUnderTest(const records::UnderTestMark& mark,
                                      std::chrono::system_clock::time_point now) override {
        // Counts down to zero and then lets marks through: with 3, the first three fail and the
        // fourth reaches the memory store.
        if (away_ > 0) {
            --away_;
            records::MarkResult failed;
            failed.status = records::StoreStatus::Failed(
                records::StoreOutcome::OutOfReach,
                "the records store cannot be reached: the database system is starting up");
            return failed;
        }
        return memory.MarkUnderTest(mark, now);
    }
    // Public so that a test can look at what was really stored, past the failures.
    records::MemoryStore memory;

  private:
    records::RecordStore* Target(records::StoreStatus&) override { return &memory; }
    int away_;
};

TEST(PresenceStates, AStoreAwayAsAUnitStartsIsWaitedForAndTheModuleTested) {
    MarksAwayStore store(3);
    const FixtureRun run = RunTimeline(PoolPlan(), {{0, Phase::Module, kA}}, 10'000, store);
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].verdict, records::Verdict::Pass) << units[0].reason.value_or("");
    EXPECT_TRUE(run.Saw(FixtureEvent::Kind::StoreUnreachable, "retrying (the records store"));
    // The failed marks leave nothing behind: the three tries and the one that succeeded end in a
    // single record.
    EXPECT_EQ(store.memory.Units().size(), 1u);
}

struct BadMac {
    const char* mac;
    const char* reason;
};

TEST(PresenceMacs, AMacThatCannotNameAUnitFailsItBeforeAnyAddressIsGiven) {
    // The order of the checks shows in the reasons. FF also has the group bit (the lowest of the
    // first byte) set but is reported as all FF, and 01:1A:2B lacks the prefix but is reported as
    // a group address. 02 has that bit clear, so only the plan's prefix rejects it.
    const BadMac cases[] = {
        {"00:00:00:00:00:00", "the module has no usable MAC (00:00:00:00:00:00: all zeros)"},
        {"FF:FF:FF:FF:FF:FF", "the module has no usable MAC (FF:FF:FF:FF:FF:FF: all FF)"},
        {"01:1A:2B:00:00:01", "the module has no usable MAC (01:1A:2B:00:00:01: a group address)"},
        {"02:1A:2B:00:00:01", "mac \"02:1A:2B:00:00:01\", expected a prefix \"00:1A:2B\""},
    };
    Plan plan = PoolPlan();
    plan.expect.macPrefixes = {"00:1A:2B"};
    for (const BadMac& c : cases) {
        SCOPED_TRACE(c.mac);
        // A new store for each case, so that an address held in one could not show up in the next.
        records::MemoryStore store;
        const FixtureRun run = RunTimeline(plan, {{0, Phase::Module, c.mac}}, 4'000, store);
        const auto units = run.Units();
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].verdict, records::Verdict::Fail);
        EXPECT_EQ(units[0].reason, c.reason);
        // The verdict comes from the MAC alone, so no step of the plan is on record, and with no
        // set-ip reached no address has a holder.
        EXPECT_TRUE(units[0].steps.empty());
        EXPECT_TRUE(store.Holders().empty());
    }
}

TEST(PresenceMacs, OfTwoFixturesReadingOneMacAtOnceTheSecondFailsNamingTheFirst) {
    records::MemoryStore store;
    const Plan plan = PoolPlan();
    EventQueue events;
    UnitBudget budget;
    // One clock for each fixture, because a shared one would let the waits of one loop move the
    // other's timeline on. Store, events and budget are shared, as the conflict is found through
    // the store.
    VirtualClock clocks[2];
    std::vector<TimelineFixture> ports;
    ports.reserve(2);
    for (auto& clock : clocks)
        ports.emplace_back(clock, std::vector<Phase>{{0, Phase::Module, kA}});
    const records::UnitRecord identities[] = {Identity("line-1", "COM01"),
                                              Identity("line-2", "COM07")};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 2; ++i) {
        // The index is captured by value, since the loop changes it while the thread starts. The
        // rest is captured by reference and outlives the threads because they are joined below.
        threads.emplace_back([&, i] {
            // Both modules stay until both units are recorded: their marks overlap.
            FixtureSettings settings{
                plan,      store,
                clocks[i], events,
                budget,    [&, i] {
                                         // Virtual time alone would not do: one clock can race
                                         // past 8'000 before the other thread has begun. The
                                         // failed unit is stored too, so the count does reach two.
                                         return clocks[i].now >= 8'000 && store.Units().size() >= 2; }};
            RunFixture(settings, i, ports[i], identities[i]);
        });
    }
    // Joined before the queue is drained, because a Pop that waits 0 ms would take a short lull
    // for the end.
    for (auto& thread : threads) thread.join();
    std::vector<records::UnitRecord> units;
    while (auto event = events.Pop(std::chrono::milliseconds(0)))
        if (event->kind == FixtureEvent::Kind::Ended) units.push_back(*event->unit);
    ASSERT_EQ(units.size(), 2u);
    int passed = 0;
    for (const auto& unit : units) {
        if (unit.verdict == records::Verdict::Pass) {
            ++passed;
            continue;
        }
        // Which thread marks the MAC first is left to chance, so the expected text is built from
        // the loser: if line-1 failed, it must name COM07 of station line-2.
        const std::string other =
            unit.station == "line-1" ? "COM07 of station line-2" : "COM01 of station line-1";
        EXPECT_EQ(unit.reason, "MAC " + std::string(kA) + " is under test on " + other + " now");
    }
    EXPECT_EQ(passed, 1);
    // Only the passing unit was given an address.
    EXPECT_EQ(store.Holders().size(), 1u);
}

}  // namespace
}  // namespace zelk::station
