/*
 * Folds a fixture's events into the state that its tile displays. Apply is where events change
 * that state; Verdict and CurrentLook derive the words and the look from it. Both rank a problem
 * above a running unit, and that above the held verdict, so a change to one order has to be made
 * in the other too. A problem therefore only covers the verdict, which shows again once the
 * problem is cleared.
 */
#include "TileState.h"

#include <QCoreApplication>

#include "records/RecordCodec.h"

namespace zelk::operator_ {

namespace {

using Kind = station::FixtureEvent::Kind;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

QString TileState::Removed() {
    return QCoreApplication::translate("FixtureTile", "removed");
}

void TileState::Apply(const station::FixtureEvent& event) {
    switch (event.kind) {
        // Only the problem is cleared, so the last unit's verdict stays on the tile while the
        // fixture waits.
        case Kind::Waiting:
            problem_.reset();
            break;
        case Kind::PortMissing:
        case Kind::PortUnusable:
        case Kind::Refusing:
            problem_ = Text(event.text);
            break;
        case Kind::StoreUnreachable:
            problem_ = QCoreApplication::translate("FixtureTile", "records store unreachable: %1")
                           .arg(Text(event.text));
            break;
        case Kind::StoreUnwritable:
            problem_ = QCoreApplication::translate("FixtureTile", "records store not writable: %1")
                           .arg(Text(event.text));
            break;
        case Kind::Started:
            problem_.reset();
            held_.reset();
            running_ = true;
            removed_ = false;
            stepsDone_ = 0;
            stepEvents_ = 0;
            step_.clear();
            mac_ = Text(event.text);  // the MAC the look read
            address_.clear();
            break;
        case Kind::Step:
            // A store that was waited for mid-unit answers again: the step goes on.
            problem_.reset();
            // A step tried again names itself again; the bar counts steps, not tries.
            if (Text(event.text) != step_ || stepEvents_ == 0) ++stepEvents_;
            // Stored after the comparison above, which needs the previous name. In a plan of three
            // steps, the events a, b, b, c bring stepEvents_ to 1, 2, 2, 3 and stepsDone_ to 0, 1,
            // 1, 2, since the step just named is not done yet. The cap keeps the count within the
            // plan.
            step_ = Text(event.text);
            stepsDone_ = std::min(stepEvents_ - 1, planSteps_);
            break;
        case Kind::Ended:
            problem_.reset();
            running_ = false;
            // Without a unit record there is no verdict to hold; as Started cleared held_, the
            // tile falls back to waiting.
            if (event.unit) {
                held_ = VerdictOf(*event.unit, step_);
                heldPassed_ = event.unit->verdict == records::Verdict::Pass;
                // No later step event would count the last step, so a pass fills the bar here.
                // Other verdicts leave it where the unit ended.
                if (heldPassed_) stepsDone_ = planSteps_;
                mac_ = Text(event.unit->mac.value_or(""));
                address_ = event.unit->address ? Text(records::DottedQuad(event.unit->address->ip))
                                               : QString();
            }
            break;
        case Kind::Gone:
            removed_ = true;
            break;
        case Kind::Stopped:
            running_ = false;
            stopped_ = true;
            break;
    }
}

QString TileState::Verdict() const {
    if (problem_) return *problem_;
    if (running_)
        return step_.isEmpty()
                   ? QCoreApplication::translate("FixtureTile", "running")
                   : QCoreApplication::translate("FixtureTile", "running %1").arg(step_);
    if (held_) return *held_;
    return stopped_ ? QCoreApplication::translate("FixtureTile", "stopped")
                    : QCoreApplication::translate("FixtureTile", "waiting");
}

TileState::Look TileState::CurrentLook() const {
    if (problem_) return Look::Problem;
    if (running_) return Look::Running;
    if (held_) return heldPassed_ ? Look::Pass : Look::Fail;
    return Look::Waiting;
}

// Falls back to the last recorded step when the record names no failed one, and to an empty string
// when it has no steps.
QString TileState::FailedStep(const records::UnitRecord& unit) {
    if (const auto failed = records::FailedStepOf(unit)) return Text(*failed);
    return unit.steps.empty() ? QString() : Text(unit.steps.back().command);
}

// A failure in "set-ip" with reason "timeout" reads "FAIL set-ip: timeout"; with no step known it
// reads "FAIL timeout", and with neither just "FAIL".
QString TileState::VerdictOf(const records::UnitRecord& unit, const QString& stepUnderWay) {
    if (unit.verdict == records::Verdict::Pass)
        return QCoreApplication::translate("FixtureTile", "PASS");
    const QString reason = Text(unit.reason.value_or(""));
    // An aborted unit ended in the step under way, which it has no record of.
    const QString step = unit.verdict == records::Verdict::Aborted && !stepUnderWay.isEmpty()
                             ? stepUnderWay
                             : FailedStep(unit);
    const QString word = unit.verdict == records::Verdict::Aborted
                             ? QCoreApplication::translate("FixtureTile", "ABORTED")
                             : QCoreApplication::translate("FixtureTile", "FAIL");
    if (step.isEmpty()) return reason.isEmpty() ? word : word + QLatin1Char(' ') + reason;
    return QCoreApplication::translate("FixtureTile", "%1 %2: %3").arg(word, step, reason);
}

}  // namespace zelk::operator_
