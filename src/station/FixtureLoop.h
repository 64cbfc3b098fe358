#pragma once

// The fixtures of a station: each waits for a module, runs the plan on it, records the unit,
// shows the verdict and waits until the module is gone, concurrently with the others. The loop
// takes its clock and its ports as parameters, so that a test drives it without sleeping; what
// happens goes to one queue that the display and the program's output read.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/PortIo.h"
#include "records/RecordStore.h"
#include "records/UnitRecord.h"
#include "station/Plan.h"

namespace zelk::station {

// The time the loop waits on.
class LoopClock {
  public:
    virtual ~LoopClock() = default;
    // Milliseconds modulo 2^32, as ModuleProtocol counts its time-outs.
    virtual std::uint32_t Ticks() = 0;
    // Waits `duration`, or less when `stopping` turns true.
    virtual void Pause(std::chrono::milliseconds duration,
                       const std::function<bool()>& stopping) = 0;
};

// The system's clock.
class SystemLoopClock final : public LoopClock {
  public:
    std::uint32_t Ticks() override;
    void Pause(std::chrono::milliseconds duration, const std::function<bool()>& stopping) override;
};

// The line of one fixture, opened anew each time the loop looks for a module, so that a
// replugged adapter is found again behind its COM link.
class FixturePort : public PortIo {
  public:
    // Opens the line if it is not open. Returns true when open; false with FailureText set.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // Why the latest open failed: "cannot open COM03 (/dev/ttyUSB0): ...".
    virtual std::string FailureText() const = 0;
    // The device opened last; for a COM port, the one its link named then.
    virtual std::string Device() const = 0;
};

struct FixtureEvent {
    enum class Kind {
        Waiting,           // the line is open and no module answers (yet)
        PortMissing,       // the line cannot be opened; `text` says why
        StoreUnreachable,  // no unit starts until the records store answers; `text` says why
        StoreUnwritable,   // no unit starts until the store takes a write again; `text` says why
        Started,           // a module answered and its unit starts
        Step,              // `text` is the step now running
        Ended,             // `unit` ended (its verdict after its record was committed)
        Gone,              // the module that was tested has left the fixture
        Stopped,           // the fixture has released its port and ends
    };
    std::size_t fixture = 0;
    Kind kind = Kind::Waiting;
    std::string text;
    std::optional<records::UnitRecord> unit;
};

// Events from every fixture thread, read by one consumer.
class EventQueue {
  public:
    void Push(FixtureEvent event);
    // The next event, or none when none came within `timeout`.
    std::optional<FixtureEvent> Pop(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<FixtureEvent> events_;
};

// How many units may still start, across every fixture: --units N.
class UnitBudget {
  public:
    explicit UnitBudget(long long limit = 0) : limit_(limit) {}  // 0: no limit
    // Takes one unit from the budget; false once N have started.
    bool TryStart();
    bool Exhausted() const;

  private:
    long long limit_;
    std::atomic<long long> started_{0};
};

struct FixtureSettings {
    const Plan& plan;
    records::RecordStore& store;
    LoopClock& clock;
    EventQueue& events;
    UnitBudget& budget;
    std::function<bool()> stopping;
    // Each Tx and Rx line of a unit ("Tx" or "Rx", the line), e.g. for --log.
    std::function<void(std::string_view, std::string_view)> exchanged = [](std::string_view,
                                                                           std::string_view) {};
};

// Runs the plan on the module behind `port` (already open), then commits the unit. A unit whose
// record could not be committed fails with a reason beginning "NOT RECORDED:". `unit` carries
// the fixture's identity (station, operator, port, device) on entry. An aborted unit (the station
// stopping) keeps its verdict; its reason then ends ", NOT RECORDED: why". `committed`, when
// given, receives the commit's outcome.
records::UnitRecord TestUnit(const FixtureSettings& settings, std::size_t fixture,
                             FixturePort& port, records::UnitRecord unit,
                             records::StoreStatus* committed = nullptr);

// Serves one fixture until `settings.stopping` turns true or the budget is spent and nothing is
// under way: waits for a module, tests it, waits until it is gone. Pushes every event, ends
// with Stopped and the port closed.
void RunFixture(const FixtureSettings& settings, std::size_t fixture, FixturePort& port,
                const records::UnitRecord& identity);

// Once the station is stopping: how long the aborted unit's one attempt to be recorded may take.
inline constexpr std::chrono::seconds kRecordingAttempt{2};

// How long the loop waits between two quiet looks for a module.
inline constexpr std::chrono::milliseconds kLookInterval{1000};

}  // namespace zelk::station
