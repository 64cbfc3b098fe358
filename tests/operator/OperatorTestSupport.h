#pragma once

// Units and plans for the operator window's tests.

#include <QApplication>
#include <optional>
#include <string>

#include "records/UnitRecord.h"

namespace zelk::operator_::test {

// The application object, made on first use and kept for the whole test run (never destroyed:
// the toolkit's own objects may outlive the test's statics).
inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "operator_tests";
    static char* argv[] = {name, nullptr};
    static auto* application = new QApplication(argc, argv);
    return *application;
}

// An ended unit with `mac`; a unit that did not pass failed "version" for `reason`, one that
// passed was given 10.20.1.10.
inline records::UnitRecord EndedUnit(records::Verdict verdict, const char* mac,
                                     std::optional<std::string> reason) {
    records::UnitRecord unit;
    unit.verdict = verdict;
    unit.mac = mac;
    unit.reason = std::move(reason);
    records::StepRecord version;
    version.command = "version";
    version.result = "ok";
    if (verdict != records::Verdict::Pass) {
        version.reason = unit.reason;
    } else {
        unit.address = records::NetworkSettings{{10, 20, 1, 10}, {255, 255, 255, 0}, {}, {}, {}};
    }
    unit.steps.push_back(version);
    return unit;
}

}  // namespace zelk::operator_::test
