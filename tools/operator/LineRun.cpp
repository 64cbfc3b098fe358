/*
 * Runs one thread per fixture and carries their events over to the thread that owns this object.
 * The fixture threads share one event queue, one unit budget and the stop flag; a timer calls
 * Deliver, which empties the queue, keeps the per-fixture state and emits the batch. Stopping is a
 * request only: the run is over when each fixture's Stopped event has been taken from the queue,
 * and only then are the threads joined and `stopped` emitted.
 */
#include "LineRun.h"

#include <chrono>
#include <utility>

namespace zelk::operator_ {

namespace {
using Kind = station::FixtureEvent::Kind;
}

LineRun::LineRun(const station::Plan& plan, records::RecordStore& store,
                 std::vector<station::FixtureName> fixtures, LineIdentity identity, QObject* parent)
    : QObject(parent),
      plan_(plan),
      store_(store),
      names_(std::move(fixtures)),
      identity_(std::move(identity)),
      underWay_(names_.size(), false) {
    delivery_.setInterval(kDeliveryIntervalMs);
    connect(&delivery_, &QTimer::timeout, this, &LineRun::Deliver);
}

LineRun::~LineRun() {
    // The fixture loops poll this flag, so it has to be set before the joins, which would
    // otherwise wait for loops that nobody told to stop.
    stopping_ = true;
    for (std::thread& thread : threads_) thread.join();
    // The renewer goes after the joins, so marks are still renewed while the last units end.
    renewer_.reset();
}

void LineRun::Start() {
    if (started_) return;
    started_ = true;
    for (const station::FixtureName& name : names_) {
        // No wake descriptor: the port waits in short slices and sees a stop request within one.
        ports_.push_back(std::make_unique<station::SerialFixturePort>(name.port, name.device));
    }
    // Set before any thread exists; Deliver counts it down by one per Stopped event.
    running_ = names_.size();
    renewer_ = std::make_unique<station::MarkRenewer>(store_, identity_.station,
                                                      [this] { return stopping_.load(); });
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const records::UnitRecord identity =
            station::FixtureIdentity(identity_.station, identity_.operatorName, names_[i]);
        station::FixtureSettings settings{plan_,   store_,  clock_,
                                          events_, budget_, [this] { return stopping_.load(); }};
        settings.retests = &retests_;
        // The index `i` is the fixture number its events carry and that `underWay_` is indexed by.
        // The port is lent as a plain pointer: `ports_` owns it and must outlive the thread.
        threads_.emplace_back([settings, i, identity, port = ports_[i].get()] {
            station::RunFixture(settings, i, *port, identity);
        });
    }
    delivery_.start();
}

void LineRun::RequestStop() {
    // The exchange lets only the first request through to the store.
    if (stopping_.exchange(true) || !started_) return;
    // As the terminal station on Ctrl-C: the store's calls in flight are abandoned, and each unit
    // under way gets one attempt of at most kRecordingAttempt to be recorded.
    store_.AbandonCalls(station::kRecordingAttempt);
}

bool LineRun::UnitsUnderWay() const {
    for (const bool running : underWay_) {
        if (running) return true;
    }
    return false;
}

void LineRun::Deliver() {
    std::vector<station::FixtureEvent> batch;
    // A wait of zero drains what is queued without holding up the window's thread.
    while (std::optional<station::FixtureEvent> event = events_.Pop(std::chrono::milliseconds(0))) {
        if (event->kind == Kind::Started) underWay_.at(event->fixture) = true;
        if (event->kind == Kind::Ended) underWay_.at(event->fixture) = false;
        if (event->kind == Kind::Stopped) --running_;
        batch.push_back(std::move(*event));
    }
    if (!batch.empty()) emit eventsArrived(batch);
    // Checked after the batch is emitted, so the last events arrive ahead of `stopped`. Stopping
    // the timer keeps this branch from running again, and clearing `threads_` leaves the
    // destructor nothing to join twice.
    if (running_ == 0) {
        delivery_.stop();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        renewer_.reset();
        emit stopped();
    }
}

}  // namespace zelk::operator_
