#pragma once

// The station's fixture loop behind the window: one thread per fixture runs the loop as the
// terminal station does, and their events reach the window's thread in batches, a few times a
// second however fast they come, so that tiles repaint at that pace and no faster.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StationCommandLine.h"
#include "records/RecordStore.h"
#include "station/FixtureLoop.h"
#include "station/Plan.h"
#include "station/SerialFixturePort.h"

namespace zelk::operator_ {

struct LineIdentity {
    std::string station;
    std::string operatorName;
};

class LineRun final : public QObject {
    Q_OBJECT

  public:
    // The fixtures `fixtures` run `plan` into `store`; both outlive the run.
    LineRun(const station::Plan& plan, records::RecordStore& store,
            std::vector<station::FixtureName> fixtures, LineIdentity identity,
            QObject* parent = nullptr);
    // Stops the fixtures and waits for them: units under way end as aborted and are recorded.
    ~LineRun() override;

    // Starts every fixture's loop.
    void Start();
    // Asks every fixture to stop; `stopped` follows once all have released their ports.
    void RequestStop();
    bool StopRequested() const { return stopping_; }
    // Asks `fixture` to test the module in it again now, though it is the one tested last.
    void RequestRetest(std::size_t fixture) { retests_.Request(fixture); }
    // Whether any fixture has a unit under way.
    bool UnitsUnderWay() const;
    bool Finished() const { return started_ && running_ == 0; }
    // How often the events are handed to the window.
    static constexpr int kDeliveryIntervalMs = 200;

  signals:
    // The events that came since the last delivery, in order, on the window's thread.
    void eventsArrived(const std::vector<zelk::station::FixtureEvent>& events);
    // Every fixture has ended and released its port.
    void stopped();

  private:
    void Deliver();

    const station::Plan& plan_;
    records::RecordStore& store_;
    std::vector<station::FixtureName> names_;
    LineIdentity identity_;
    station::SystemLoopClock clock_;
    station::EventQueue events_;
    station::UnitBudget budget_;
    std::atomic<bool> stopping_{false};
    station::RetestRequests retests_;
    // Keeps the marks of the modules under test live in the store while the fixtures run.
    std::unique_ptr<station::MarkRenewer> renewer_;
    std::vector<std::unique_ptr<station::SerialFixturePort>> ports_;
    std::vector<std::thread> threads_;
    std::vector<bool> underWay_;
    std::size_t running_ = 0;
    bool started_ = false;
    QTimer delivery_;
};

}  // namespace zelk::operator_
