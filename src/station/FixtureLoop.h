#pragma once

// The fixtures of a station: each looks for a module every second (a quiet Check MAC), runs the
// plan on each new module, records the unit and shows its verdict until the next unit starts,
// concurrently with the others. A new unit starts when a module answers after the fixture was
// empty, or when the look reads a MAC other than the last unit's; the module left in place is
// never tested twice unless a program asks for it. The loop takes its clock and its ports as
// parameters, so that a test drives it without sleeping; what happens goes to one queue that the
// display, the program's output or a window on another thread reads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/ModuleProtocol.h"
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

// The line of one fixture. The loop keeps it open while its looks are answered (opening a USB
// adapter can pulse DTR and RTS, which resets some fixtures) and opens it anew after a port
// error and every few silent looks, so that a replugged adapter is found again behind its COM
// link.
class FixturePort : public PortIo {
  public:
    // Opens the line if it is not open. Returns true when open; false with FailureText set.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // Whether the device behind the port is there now. A port that cannot be opened, or that
    // failed, while its device is still there (a hub re-enumerating, another program holding
    // it) is not an empty fixture.
    virtual bool DevicePresent() = 0;
    // Why the latest open failed: "cannot open COM03 (/dev/ttyUSB0): ...".
    virtual std::string FailureText() const = 0;
    // The device opened last; for a COM port, the one its link named then.
    virtual std::string Device() const = 0;
};

// What a fixture reports. The last unit's verdict (Ended) stands until the next Started: the
// states in between (Gone, Waiting, PortUnusable, Refusing, ...) are shown beside it, so that an
// operator can still read the result after pulling the unit.
struct FixtureEvent {
    enum class Kind {
        Waiting,           // the line is open and no module answers (yet)
        PortMissing,       // the line cannot be opened and its device is not there; `text` why
        PortUnusable,      // the device is there but its line cannot be used; `text` why. The
                           // fixture is not taken for empty: the module in it stays the same
        Refusing,          // a module answers the look but refuses it; `text` how
        StoreUnreachable,  // no unit starts until the records store answers; `text` says why
        StoreUnwritable,   // no unit starts until the store takes a write again; `text` says why
        Started,           // a module answered and its unit starts; `text` is its MAC
        Step,              // `text` is the step now running
        Ended,             // `unit` ended (its verdict after its record was committed)
        Gone,              // the fixture is empty ("removed"): the last unit's module has left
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

// Requests, from any thread (an operator window's retest button), that a fixture test the
// module in it again now, though it is the one tested last.
class RetestRequests {
  public:
    void Request(std::size_t fixture);
    // Takes the fixture's request: true once after each Request.
    bool Take(std::size_t fixture);
    bool Pending(std::size_t fixture) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::size_t> pending_;
};

// How long a unit waits in all for its records store by default (--store-wait).
inline constexpr std::chrono::seconds kDefaultStoreWait{30};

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
    RetestRequests* retests = nullptr;
    // How long a unit waits in all for a store out of reach (--store-wait); zero: not at all.
    std::chrono::milliseconds storeWait = kDefaultStoreWait;
};

// What a look at a fixture found: its result code, and the MAC the module reported.
struct LookResult {
    int result = 0;
    std::optional<std::string> mac;  // as on a label, when the module answered
};

// A quiet Check MAC on `port`: nothing logged, nothing shown.
LookResult LookAtFixture(const Plan& plan, PortIo& port, TickCounter ticks);

// Renews every mark of a station in the store each second while it lives, so that the marks
// of the modules in its fixtures stay live however long their units take.
class MarkRenewer {
  public:
    // No renewal is started once `stopping` turns true, so that a stop waits for no store call.
    MarkRenewer(
        records::RecordStore& store, std::string station,
        std::function<bool()> stopping = [] { return false; });
    ~MarkRenewer();
    MarkRenewer(const MarkRenewer&) = delete;
    MarkRenewer& operator=(const MarkRenewer&) = delete;

  private:
    records::RecordStore& store_;
    std::string station_;
    std::function<bool()> stopping_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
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
// under way: looks for a module each second and tests each new one. Pushes every event, ends
// with Stopped, its mark cleared and the port closed.
void RunFixture(const FixtureSettings& settings, std::size_t fixture, FixturePort& port,
                const records::UnitRecord& identity);

// Once the station is stopping: how long the aborted unit's one attempt to be recorded may take.
inline constexpr std::chrono::seconds kRecordingAttempt{2};

// How long the loop waits between two quiet looks for a module.
inline constexpr std::chrono::milliseconds kLookInterval{1000};

}  // namespace zelk::station
