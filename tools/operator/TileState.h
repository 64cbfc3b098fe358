#pragma once

// What one fixture's tile says, from the fixture loop's events: the verdict label's text, the
// fixture's presence, the unit's MAC and address, and the steps done. The verdict of a unit stays
// until the next unit starts, through the module's removal and a port or store problem.

#include <QString>
#include <optional>

#include "station/FixtureLoop.h"

namespace zelk::operator_ {

class TileState {
  public:
    // How the tile looks; each look also has words of its own, so colour is never the only sign.
    enum class Look { Waiting, Running, Pass, Fail, Problem };

    explicit TileState(int planSteps) : planSteps_(planSteps) {}

    // Takes one event of this tile's fixture.
    void Apply(const station::FixtureEvent& event);

    // "waiting", "running <step>", "PASS", "FAIL <step>: <reason>", "ABORTED <step>: <reason>",
    // or the port's or the store's problem.
    QString Verdict() const;
    // "removed" once the tested module has left the fixture, else empty.
    QString Presence() const { return removed_ ? Removed() : QString(); }
    QString Mac() const { return mac_; }
    QString Address() const { return address_; }
    Look CurrentLook() const;
    // The last unit's verdict is shown, its module gone or the fixture stopped.
    bool Dimmed() const { return (removed_ || stopped_) && held_ && !problem_; }
    int StepsDone() const { return stepsDone_; }
    bool Running() const { return running_; }
    bool Stopped() const { return stopped_; }

    // The ended unit's verdict as its tile shows it; `stepUnderWay` is the step it ended in.
    static QString VerdictOf(const records::UnitRecord& unit, const QString& stepUnderWay = {});
    // The step whose failure ended `unit` ("set-ip"), or empty.
    static QString FailedStep(const records::UnitRecord& unit);

  private:
    static QString Removed();

    int planSteps_;
    bool running_ = false;
    bool removed_ = false;
    bool stopped_ = false;
    int stepsDone_ = 0;
    int stepEvents_ = 0;
    QString step_;
    std::optional<QString> problem_;
    std::optional<QString> held_;  // the last unit's verdict
    bool heldPassed_ = false;
    QString mac_;
    QString address_;
};

}  // namespace zelk::operator_
