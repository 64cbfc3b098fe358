#include "station/FixtureLoop.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "protocol/ModuleProtocol.h"
#include "protocol/Result.h"
#include "station/StoreWait.h"
#include "station/UnitRunner.h"

namespace zelk::station {
namespace {

// Silent looks on one open line before it is opened afresh to follow its COM link again.
constexpr int kSilentLooksPerOpen = 3;

// How long one slice of a pause lasts before the stop flag (and a retest request) is looked at
// again: a stop is seen within it, and an idle fixture wakes five times a second, not twenty.
constexpr std::chrono::milliseconds kPauseSlice{200};

// A memo that keeps nothing: the quiet look for a module leaves no trace.
class NoMemo final : public LogMemo {
  public:
    void AppendLine(std::string_view) override {}
    std::size_t LineCount() const override { return 0; }
    void Clear() override {}
};

// The controls a quiet look reads: the plan's kind and side, nothing else.
class QuietConsole final : public ModuleConsole {
  public:
    explicit QuietConsole(const Plan& plan) : plan_(plan) {}
    bool QrtChecked() const override { return plan_.kind == ModuleKind::Qrt; }
    bool PdpSideSelected() const override { return plan_.pdpSide; }
    std::string OctetText(std::size_t) const override { return "0"; }
    void SetOctetText(std::size_t, const std::string&) override {}
    std::string MacText(std::size_t) const override { return "0"; }
    void SetMacText(std::size_t, const std::string&) override {}
    LogMemo& TxLog() override { return memo_; }
    LogMemo& RxLog() override { return memo_; }
    LogMemo& ResultMemo() override { return memo_; }

  private:
    // Held by reference, so the plan must outlive the console; LookForModule builds a new console
    // for each look.
    const Plan& plan_;
    NoMemo memo_;
};

// How a module that answers the look but refuses it is shown.
std::string RefusalText(int result) {
    switch (KindOfResult(result)) {
        case ResultKind::Refused:
            return "a module answers but refuses: it refused Check MAC (check the plan's kind "
                   "and side)";
        case ResultKind::ChecksumError:
            return "a module answers but refuses: its reply to Check MAC fails its check-sum";
        default:
            return "a module answers but refuses: its reply to Check MAC is malformed";
    }
}

// The reason of a unit whose MAC another fixture has under test now.
std::string UnderTestElsewhere(std::string_view mac, const records::UnderTestMark& other) {
    return "MAC " + std::string(mac) + " is under test on " + other.port + " of station " +
           other.station + " now";
}

// A unit whose record could not be committed: it fails with a reason beginning "NOT RECORDED:";
// an aborted one keeps its verdict, its reason then ending ", NOT RECORDED: why".
void NotRecorded(records::UnitRecord& unit, const records::StoreStatus& commit) {
    if (unit.verdict == records::Verdict::Aborted) {
        unit.reason = unit.reason.value_or("interrupted") + ", NOT RECORDED: " + commit.text;
    } else {
        unit.verdict = records::Verdict::Fail;
        unit.reason = "NOT RECORDED: " + commit.text;
    }
}

// The mark of `unit` under test, on its fixture, by `mac`.
records::UnderTestMark MarkOf(const records::UnitRecord& unit, std::string_view mac) {
    return records::UnderTestMark{std::string(mac), unit.station, unit.port.value_or(unit.device),
                                  unit.unitId};
}

// A unit's store: its calls, the mark made as it starts included, wait for a store that went
// away (--store-wait, one budget for the whole unit), the row saying "retrying (why)"
// meanwhile. Once the store answers again the row shows the step under way, or that the unit
// has started when no step has begun.
class UnitStore {
  public:
    UnitStore(const FixtureSettings& settings, std::size_t fixture, std::string mac)
        : settings_(settings),
          fixture_(fixture),
          mac_(std::move(mac)),
          store_(settings.store, settings.storeWait, settings.clock, Waits()) {}
    UnitStore(const UnitStore&) = delete;
    UnitStore& operator=(const UnitStore&) = delete;

    WaitingStore& Store() { return store_; }
    // The step under way now, reported as it starts.
    void StepStarted(std::string_view step) {
        step_ = step;
        Push(FixtureEvent::Kind::Step, step_);
    }

  private:
    WaitingStore::Hooks Waits() {
        WaitingStore::Hooks waits;
        waits.stopping = settings_.stopping;
        waits.retrying = [this](const std::string& why) {
            Push(FixtureEvent::Kind::StoreUnreachable, "retrying (" + why + ")");
        };
        waits.resumed = [this] {
            if (step_.empty()) {
                Push(FixtureEvent::Kind::Started, mac_);
            } else {
                Push(FixtureEvent::Kind::Step, step_);
            }
        };
        return waits;
    }
    void Push(FixtureEvent::Kind kind, std::string text) {
        settings_.events.Push(FixtureEvent{fixture_, kind, std::move(text), std::nullopt});
    }

    const FixtureSettings& settings_;
    std::size_t fixture_;
    std::string mac_;  // as the look read it; empty when no look did
    std::string step_;
    WaitingStore store_;
};

// Runs the plan on the module behind `port` with the unit's store, then commits the unit.
records::UnitRecord TestUnitOn(const FixtureSettings& settings, FixturePort& port,
                               records::UnitRecord unit, UnitStore& unitStore,
                               records::StoreStatus* committed);

class FixtureLoop {
  public:
    FixtureLoop(const FixtureSettings& settings, std::size_t index, FixturePort& port,
                const records::UnitRecord& identity)
        : settings_(settings), index_(index), port_(port), identity_(identity) {}

    void Run() {
        while (!Done()) {
            if (!StoreReachable() || !PortOpen()) {
                Pause();
                continue;
            }
            const LookResult look =
                LookAtFixture(settings_.plan, port_, [&] { return settings_.clock.Ticks(); });
            if (look.result == ResultPortError) {
                // Opened afresh at the next look, following its link as it stands then: an
                // adapter pulled and plugged in again may sit behind a new device.
                port_.Close();
                silentSinceOpen_ = 0;
                if (port_.DevicePresent()) {
                    ReportStateOnce(FixtureEvent::Kind::PortUnusable,
                                    "the line failed; it is opened again");
                } else {
                    SeenEmpty();
                }
            } else if (look.result == ResultTimeout) {
                // No module answers: every few silent looks the line is opened afresh, following
                // a COM link that may name another device by then. Not at each: an open lists the
                // machine's ports, the dearest part of an empty fixture's look.
                if (++silentSinceOpen_ >= kSilentLooksPerOpen) {
                    port_.Close();
                    silentSinceOpen_ = 0;
                }
                if (++silentLooks_ >= 2) SeenEmpty();
            } else if (look.result != ResultOk || !look.mac) {
                Answered();
                ReportStateOnce(FixtureEvent::Kind::Refusing, RefusalText(look.result));
            } else {
                Answered();
                retest_ = (settings_.retests && settings_.retests->Take(index_)) || retest_;
                if (retest_ || emptySinceUnit_ || look.mac != lastMac_) {
                    if (settings_.stopping()) break;
                    if (!StoreWritable()) {
                        // Tried again at the next look: this module has not been tested.
                        Pause();
                        continue;
                    }
                    if (!settings_.budget.TryStart()) break;
                    RunNewUnit(*look.mac);
                }
            }
            Pause();
        }
        // A station stopped leaves its marks to go stale (a restart on the same port takes them
        // over): no store call may hold up the stop.
        if (!settings_.stopping()) ClearMark();
        port_.Close();
        ReportEvent(FixtureEvent{index_, FixtureEvent::Kind::Stopped, {}, std::nullopt});
    }

  private:
    bool Done() const { return settings_.stopping() || settings_.budget.Exhausted(); }

    void Pause() {
        settings_.clock.Pause(kLookInterval, [this] {
            return Done() || (settings_.retests && settings_.retests->Pending(index_));
        });
    }

    // The fixture starts no unit while the store cannot take it; it looks again by itself.
    // After a write failed, each look first proves the store writable again, so that no frame
    // goes to a module while its unit could not be recorded.
    bool StoreReachable() {
        if (writeFailed_) return StoreWritable();
        const records::StoreStatus check = settings_.store.Reachability();
        if (check.Done()) return true;
        ReportStateOnce(FixtureEvent::Kind::StoreUnreachable, check.text);
        return false;
    }

    // One small write before each unit: a full disk or a read-only store found before the unit.
    bool StoreWritable() {
        const records::StoreStatus probe = settings_.store.Writability();
        writeFailed_ = !probe.Done();
        if (probe.Done()) return true;
        ReportStateOnce(probe.outcome == records::StoreOutcome::OutOfReach
                            ? FixtureEvent::Kind::StoreUnreachable
                            : FixtureEvent::Kind::StoreUnwritable,
                        probe.text);
        return false;
    }

    // A line that cannot be opened is an empty fixture only when its device has gone too.
    bool PortOpen() {
        if (port_.Open()) return true;
        if (port_.DevicePresent()) {
            ReportStateOnce(FixtureEvent::Kind::PortUnusable, port_.FailureText());
        } else {
            SeenEmpty();
            ReportStateOnce(FixtureEvent::Kind::PortMissing, port_.FailureText());
        }
        return false;
    }

    // A module answered the look, whatever it said: the fixture is not empty.
    void Answered() {
        silentLooks_ = 0;
        silentSinceOpen_ = 0;
        empty_ = false;
    }

    // Two silent looks in a row, or the line gone with its device: the fixture is empty, and the
    // next module that answers is a new unit whatever its MAC.
    void SeenEmpty() {
        silentLooks_ = 0;
        if (empty_) return;
        empty_ = true;
        emptySinceUnit_ = true;
        ClearMark();
        ReportStateOnce(lastMac_ ? FixtureEvent::Kind::Gone : FixtureEvent::Kind::Waiting);
    }

    void RunNewUnit(const std::string& mac) {
        ClearMark();
        retest_ = false;
        lastMac_ = mac;
        emptySinceUnit_ = false;
        ReportEvent(FixtureEvent{index_, FixtureEvent::Kind::Started, mac, std::nullopt});
        records::UnitRecord unit = identity_;
        unit.device = port_.Device();
        unit.mac = mac;
        unit.unitId = records::NewUnitId();
        const records::UnderTestMark mark = MarkOf(unit, mac);
        // The mark waits for a store that went away as the unit's other calls do: nothing has
        // gone to the module yet, so a server restarting just then costs the unit a wait, not a
        // verdict. A MAC that cannot name a unit (all zeros, a group address) is not marked:
        // the unit fails as it starts, in RunUnit, and no other module is held up by its MAC.
        UnitStore unitStore(settings_, index_, mac);
        const bool nameable = MacProblem(settings_.plan, mac).empty();
        const records::MarkResult marked =
            nameable ? unitStore.Store().MarkUnderTest(mark, std::chrono::system_clock::now())
                     : records::MarkResult{};
        records::StoreStatus committed;
        if (marked.heldBy || !marked.status.Done()) {
            // Of two modules with one MAC, the one read second fails at once: one MAC, one
            // address.
            unit.plan = settings_.plan.name;
            unit.planHash = settings_.plan.hash;
            unit.started = unit.ended = std::chrono::system_clock::now();
            unit.verdict = records::Verdict::Fail;
            unit.reason = marked.heldBy ? UnderTestElsewhere(mac, *marked.heldBy)
                                        : "the records store failed: " + marked.status.text;
            committed = settings_.store.CommitUnit(unit);
            if (!committed.Done()) NotRecorded(unit, committed);
        } else {
            if (nameable) mark_ = mark;
            unit = TestUnitOn(settings_, port_, std::move(unit), unitStore, &committed);
        }
        writeFailed_ = !committed.Done();
        ReportEvent(FixtureEvent{index_, FixtureEvent::Kind::Ended, {}, std::move(unit)});
    }

    void ClearMark() {
        if (!mark_) return;
        settings_.store.ClearMark(*mark_);
        mark_.reset();
    }

    // Reports a state once, not again while it stays the same.
    void ReportStateOnce(FixtureEvent::Kind kind, std::string text = {}) {
        if (lastKind_ == kind && lastText_ == text) return;
        lastKind_ = kind;
        lastText_ = text;
        settings_.events.Push(FixtureEvent{index_, kind, std::move(text), std::nullopt});
    }

    // Reports an event, whatever was reported before it.
    void ReportEvent(FixtureEvent event) {
        lastKind_ = event.kind;
        lastText_.clear();
        settings_.events.Push(std::move(event));
    }

    const FixtureSettings& settings_;
    std::size_t index_;
    FixturePort& port_;
    const records::UnitRecord& identity_;
    bool writeFailed_ = false;  // the latest write failed: each look proves the store first
    std::optional<FixtureEvent::Kind> lastKind_;
    std::string lastText_;
    int silentLooks_ = 0;
    int silentSinceOpen_ = 0;     // silent looks on the line as it was opened last
    bool empty_ = true;           // seen empty since the last answer
    bool emptySinceUnit_ = true;  // seen empty since the last unit started
    std::optional<std::string> lastMac_;
    bool retest_ = false;  // a retest asked for and not yet run
    std::optional<records::UnderTestMark> mark_;
};

}  // namespace

std::uint32_t SystemLoopClock::Ticks() {
    return SystemTickCount();
}

// Sleeps in slices so that a stop is noticed within about one slice. A pause of 120 ms sleeps 50,
// 50 and 20 ms. The steady clock keeps the deadline right when the system time is changed.
void SystemLoopClock::Pause(std::chrono::milliseconds duration,
                            const std::function<bool()>& stopping) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (!stopping()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kPauseSlice));
    }
}

void EventQueue::Push(FixtureEvent event) {
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Notified after the lock is released, so the woken reader need not wait for the mutex.
    ready_.notify_one();
}

std::optional<FixtureEvent> EventQueue::Pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting and after every wake-up, so an event already queued
    // returns at once and a spurious wake-up does not end the wait.
    if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
    FixtureEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool UnitBudget::TryStart() {
    // A limit of zero or less means no limit, and units are then not counted.
    if (limit_ <= 0) return true;
    long long started = started_.load();
    while (started < limit_) {
        // A failed exchange loads the current count into started, and the loop tests the limit
        // again. With limit 3 and count 2, two fixtures may both try: one makes it 3, the other
        // then reads 3 and is refused.
        if (started_.compare_exchange_weak(started, started + 1)) return true;
    }
    return false;
}

bool UnitBudget::Exhausted() const {
    return limit_ > 0 && started_.load() >= limit_;
}

LookResult LookAtFixture(const Plan& plan, PortIo& port, TickCounter ticks) {
    QuietConsole console(plan);
    ModuleProtocol protocol(console, port, std::move(ticks));
    LookResult look;
    look.result = protocol.SendMacAddressGet();
    // The frame's own data bytes, read straight from the reply: the look runs every second on
    // every fixture, so it takes no detour through the MAC fields' decimal texts.
    const auto& rx = protocol.RxBuffer();
    if (look.result == ResultOk && rx[2] < kMacFieldCount) look.result = ResultShortReply;
    if (look.result != ResultOk) return look;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string mac(3 * kMacFieldCount - 1, ':');
    for (std::size_t i = 0; i < kMacFieldCount; ++i) {
        mac[3 * i] = kHex[rx[3 + i] >> 4];
        mac[3 * i + 1] = kHex[rx[3 + i] & 15];
    }
    look.mac = std::move(mac);
    return look;
}

void RetestRequests::Request(std::size_t fixture) {
    const std::lock_guard lock(mutex_);
    if (std::find(pending_.begin(), pending_.end(), fixture) == pending_.end())
        pending_.push_back(fixture);
}

bool RetestRequests::Take(std::size_t fixture) {
    const std::lock_guard lock(mutex_);
    const auto found = std::find(pending_.begin(), pending_.end(), fixture);
    if (found == pending_.end()) return false;
    pending_.erase(found);
    return true;
}

bool RetestRequests::Pending(std::size_t fixture) const {
    const std::lock_guard lock(mutex_);
    return std::find(pending_.begin(), pending_.end(), fixture) != pending_.end();
}

MarkRenewer::MarkRenewer(records::RecordStore& store, std::string station,
                         std::function<bool()> stopping)
    : store_(store), station_(std::move(station)), stopping_(std::move(stopping)), thread_([this] {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
              if (stopping_()) continue;
              lock.unlock();
              store_.RenewMarks(station_, std::chrono::system_clock::now());
              lock.lock();
          }
      }) {}

MarkRenewer::~MarkRenewer() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

namespace {

records::UnitRecord TestUnitOn(const FixtureSettings& settings, FixturePort& port,
                               records::UnitRecord unit, UnitStore& unitStore,
                               records::StoreStatus* committed) {
    UnitHooks hooks;
    hooks.stopping = settings.stopping;
    hooks.stepStarted = [&](std::string_view step) { unitStore.StepStarted(step); };
    hooks.exchanged = settings.exchanged;
    hooks.reopen = [&port] {
        port.Close();
        return port.Open();
    };
    hooks.ticks = [&settings] { return settings.clock.Ticks(); };
    WaitingStore& store = unitStore.Store();
    // A unit whose MAC no look read (--once) marks it at its mac step, and clears the mark
    // when it ends.
    std::optional<records::UnderTestMark> mark;
    hooks.macRead = [&](std::string_view mac) -> std::string {
        records::UnderTestMark wanted = MarkOf(unit, mac);
        const records::MarkResult marked =
            store.MarkUnderTest(wanted, std::chrono::system_clock::now());
        if (!marked.status.Done()) return "the records store failed: " + marked.status.text;
        if (marked.heldBy) return UnderTestElsewhere(mac, *marked.heldBy);
        mark = std::move(wanted);
        return {};
    };
    RunUnit(settings.plan, port, store, hooks, unit);
    // Stopping: whatever the store was doing is abandoned first, so that this commit is the
    // unit's one short attempt, not a call cut as it starts.
    if (settings.stopping()) settings.store.AbandonCalls(kRecordingAttempt);
    const records::StoreStatus commit = store.CommitUnit(unit);
    if (mark && !settings.stopping()) store.ClearMark(*mark);
    if (committed) *committed = commit;
    if (!commit.Done()) NotRecorded(unit, commit);
    return unit;
}

}  // namespace

records::UnitRecord TestUnit(const FixtureSettings& settings, std::size_t fixture,
                             FixturePort& port, records::UnitRecord unit,
                             records::StoreStatus* committed) {
    if (unit.unitId.empty()) unit.unitId = records::NewUnitId();
    UnitStore unitStore(settings, fixture, unit.mac.value_or(""));
    return TestUnitOn(settings, port, std::move(unit), unitStore, committed);
}

void RunFixture(const FixtureSettings& settings, std::size_t fixture, FixturePort& port,
                const records::UnitRecord& identity) {
    FixtureLoop(settings, fixture, port, identity).Run();
}

}  // namespace zelk::station
