#include "station/FixtureLoop.h"

#include <thread>

#include "protocol/ModuleProtocol.h"
#include "protocol/Result.h"
#include "station/UnitRunner.h"

namespace zelk::station {
namespace {

// How long one slice of a pause lasts before the stop flag is looked at again.
constexpr std::chrono::milliseconds kPauseSlice{50};

// A memo that keeps nothing: the quiet look for a module leaves no trace.
class NoMemo final : public LogMemo {
  public:
    void AppendLine(std::string_view) override {}
    std::size_t LineCount() const override { return 0; }
    void Clear() override {}
};

// The controls a quiet "Check Version" reads: the plan's kind and side, nothing else.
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
    const Plan& plan_;
    NoMemo memo_;
};

// A quiet "Check Version": its result code (ResultOk when a module answered).
int LookForModule(const FixtureSettings& settings, FixturePort& port) {
    QuietConsole console(settings.plan);
    ModuleProtocol protocol(console, port, [&] { return settings.clock.Ticks(); });
    return protocol.SendVersionCheck();
}

// One fixture served: a module waited for, tested, recorded, and waited out.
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
            const int look = LookForModule(settings_, port_);
            if (look != ResultOk) {
                // Opened afresh at the next look, following its link as it stands then: an
                // adapter pulled and plugged in again may sit behind a new device.
                port_.Close();
                ReportStateOnce(FixtureEvent::Kind::Waiting);
                Pause();
                continue;
            }
            if (settings_.stopping()) break;
            if (!StoreWritable()) {
                Pause();
                continue;
            }
            if (!settings_.budget.TryStart()) break;
            ReportStateOnce(FixtureEvent::Kind::Started);
            records::UnitRecord unit = identity_;
            unit.device = port_.Device();
            records::StoreStatus committed;
            unit = TestUnit(settings_, index_, port_, std::move(unit), &committed);
            writeFailed_ = !committed.Done();
            FixtureEvent ended{index_, FixtureEvent::Kind::Ended, {}, std::move(unit)};
            ReportEvent(std::move(ended));
            WaitUntilGone();
        }
        port_.Close();
        ReportEvent(FixtureEvent{index_, FixtureEvent::Kind::Stopped, {}, std::nullopt});
    }

  private:
    bool Done() const { return settings_.stopping() || settings_.budget.Exhausted(); }

    void Pause() {
        settings_.clock.Pause(kLookInterval, [this] { return Done(); });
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

    bool PortOpen() {
        if (port_.Open()) return true;
        ReportStateOnce(FixtureEvent::Kind::PortMissing, port_.FailureText());
        return false;
    }

    // Gone: two looks in a row without an answer, or the line itself gone.
    void WaitUntilGone() {
        int silent = 0;
        while (!Done() && silent < 2) {
            Pause();
            if (settings_.stopping()) return;
            if (!port_.Open()) {
                silent = 2;
                break;
            }
            const int result = LookForModule(settings_, port_);
            port_.Close();
            if (result == ResultPortError) {
                silent = 2;
            } else {
                silent = result == ResultTimeout ? silent + 1 : 0;
            }
        }
        if (silent >= 2) ReportStateOnce(FixtureEvent::Kind::Gone);
    }

    // Tells a state once, not again while it stays the same.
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
};

}  // namespace

std::uint32_t SystemLoopClock::Ticks() {
    return SystemTickCount();
}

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
    ready_.notify_one();
}

std::optional<FixtureEvent> EventQueue::Pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
    FixtureEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool UnitBudget::TryStart() {
    if (limit_ <= 0) return true;
    long long started = started_.load();
    while (started < limit_) {
        if (started_.compare_exchange_weak(started, started + 1)) return true;
    }
    return false;
}

bool UnitBudget::Exhausted() const {
    return limit_ > 0 && started_.load() >= limit_;
}

records::UnitRecord TestUnit(const FixtureSettings& settings, std::size_t fixture,
                             FixturePort& port, records::UnitRecord unit,
                             records::StoreStatus* committed) {
    UnitHooks hooks;
    hooks.stopping = settings.stopping;
    hooks.stepStarted = [&](std::string_view step) {
        settings.events.Push(
            FixtureEvent{fixture, FixtureEvent::Kind::Step, std::string(step), std::nullopt});
    };
    hooks.exchanged = settings.exchanged;
    hooks.reopen = [&port] {
        port.Close();
        return port.Open();
    };
    hooks.ticks = [&settings] { return settings.clock.Ticks(); };
    if (unit.unitId.empty()) unit.unitId = records::NewUnitId();
    RunUnit(settings.plan, port, settings.store, hooks, unit);
    // Stopping: whatever the store was doing is abandoned first, so that this commit is the
    // unit's one short attempt, not a call cut as it starts.
    if (settings.stopping()) settings.store.AbandonCalls(kRecordingAttempt);
    const records::StoreStatus commit = settings.store.CommitUnit(unit);
    if (committed) *committed = commit;
    if (commit.Done()) return unit;
    if (unit.verdict == records::Verdict::Aborted) {
        unit.reason = unit.reason.value_or("interrupted") + ", NOT RECORDED: " + commit.text;
    } else {
        unit.verdict = records::Verdict::Fail;
        unit.reason = "NOT RECORDED: " + commit.text;
    }
    return unit;
}

void RunFixture(const FixtureSettings& settings, std::size_t fixture, FixturePort& port,
                const records::UnitRecord& identity) {
    FixtureLoop(settings, fixture, port, identity).Run();
}

}  // namespace zelk::station
