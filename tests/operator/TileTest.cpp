// The tiles and the line view as real widgets: what each label says through a fixture's life, the
// names scripts and screen readers find them by, and the layout on a screen and on a small panel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "FixtureTile.h"
#include "LineView.h"
#include "OperatorTestSupport.h"
#include "TileState.h"

namespace zelk::operator_ {
namespace {

using Kind = station::FixtureEvent::Kind;
using station::FixtureEvent;
using test::EndedUnit;

// Builds an event of fixture 0 that carries text at most. The unit is left as nullopt, so an ended
// unit has to come from Ended below, the only helper here that puts a record into the event.
FixtureEvent Event(Kind kind, std::string text = {}) {
    return FixtureEvent{0, kind, std::move(text), std::nullopt};
}

// The text stays empty: what the tile says about an ended unit must come from the record, which is
// moved into the event.
FixtureEvent Ended(records::UnitRecord unit) {
    return FixtureEvent{0, Kind::Ended, {}, std::move(unit)};
}

// The texts are compared with std::string values, so a label that shows nothing is written "" and
// never as a null pointer.
struct Expected {
    const char* verdict;
    const char* presence;
    const char* mac;
    const char* address;
    // Checked apart from the texts, because a problem changes the look and the verdict line while
    // the MAC and address of the last unit stay.
    TileState::Look look;
    // True in the Removed case alone: the kept verdict then belongs to a module that is no longer
    // in the fixture.
    bool dimmed;
};

// One history of a fixture and what its tile must say at the end of it. The name becomes the last
// part of the test's name, so it has to be unique and made of letters, digits and underscores.
struct LifeCase {
    const char* name;
    std::vector<FixtureEvent> events;
    Expected expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const LifeCase& c, std::ostream* out) {
    *out << c.name;
}

class TileLife : public testing::TestWithParam<LifeCase> {};

TEST_P(TileLife, SaysWhatTheFixtureIsDoing) {
    TileState state(4);
    // All events are applied before the first check, so only the final state is seen. A state in
    // between needs a case of its own, as StoreRetriedMidUnit and StoreBackMidUnit do for the same
    // unit.
    for (const FixtureEvent& event : GetParam().events) state.Apply(event);
    const Expected& e = GetParam().expected;
    EXPECT_EQ(state.Verdict().toStdString(), e.verdict);
    EXPECT_EQ(state.Presence().toStdString(), e.presence);
    EXPECT_EQ(state.Mac().toStdString(), e.mac);
    EXPECT_EQ(state.Address().toStdString(), e.address);
    EXPECT_EQ(state.CurrentLook(), e.look);
    EXPECT_EQ(state.Dimmed(), e.dimmed);
}

// The last argument is the reason of a failure, empty for a pass. For the two records below it
// comes back in the verdict line, behind the result and the step, as in "ABORTED version: the
// station was stopped".
const records::UnitRecord kPassed = EndedUnit(records::Verdict::Pass, "00:1A:2B:00:00:01", {});
const records::UnitRecord kFailed = EndedUnit(records::Verdict::Fail, "00:1A:2B:00:00:02",
                                              "version \"10AB0009\", expected \"10AB0001\"");
const records::UnitRecord kAborted =
    EndedUnit(records::Verdict::Aborted, "00:1A:2B:00:00:03", "the station was stopped");

// Shared by Passed and ProblemCleared, so a cleared problem has to bring back exactly what the
// pass showed, the look included.
const Expected kPassShown{"PASS", "", "00:1A:2B:00:00:01", "10.20.1.10", TileState::Look::Pass,
                          false};

// A port problem is shown in the event's own words, while a store problem gets "records store
// unreachable: " in front. Either takes the verdict line for as long as it lasts; the next Waiting
// or Step event ends a store problem.
INSTANTIATE_TEST_SUITE_P(
    Events, TileLife,
    testing::Values(
        LifeCase{"Start", {}, {"waiting", "", "", "", TileState::Look::Waiting, false}},
        LifeCase{"Running",
                 {Event(Kind::Waiting), Event(Kind::Started), Event(Kind::Step, "version"),
                  Event(Kind::Step, "mac")},
                 {"running mac", "", "", "", TileState::Look::Running, false}},
        LifeCase{"Passed", {Event(Kind::Started), Ended(kPassed)}, kPassShown},
        LifeCase{"Failed",
                 {Event(Kind::Started), Ended(kFailed)},
                 {"FAIL version: version \"10AB0009\", expected \"10AB0001\"", "",
                  "00:1A:2B:00:00:02", "", TileState::Look::Fail, false}},
        LifeCase{"Aborted",
                 {Event(Kind::Started), Ended(kAborted)},
                 {"ABORTED version: the station was stopped", "", "00:1A:2B:00:00:03", "",
                  TileState::Look::Fail, false}},
        // The verdict stays, dimmed, once the module is out and the fixture waits again.
        LifeCase{
            "Removed",
            {Event(Kind::Started), Ended(kPassed), Event(Kind::Gone), Event(Kind::Waiting)},
            {"PASS", "removed", "00:1A:2B:00:00:01", "10.20.1.10", TileState::Look::Pass, true}},
        // ... until the next unit starts.
        LifeCase{"NextUnit",
                 {Event(Kind::Started), Ended(kPassed), Event(Kind::Gone), Event(Kind::Started)},
                 {"running", "", "", "", TileState::Look::Running, false}},
        LifeCase{"PortProblem",
                 {Event(Kind::PortMissing, "cannot open COM03 (/dev/ttyUSB0): no such device")},
                 {"cannot open COM03 (/dev/ttyUSB0): no such device", "", "", "",
                  TileState::Look::Problem, false}},
        LifeCase{"StoreProblem",
                 {Event(Kind::Started), Ended(kPassed),
                  Event(Kind::StoreUnreachable, "retrying (connection refused)")},
                 {"records store unreachable: retrying (connection refused)", "",
                  "00:1A:2B:00:00:01", "10.20.1.10", TileState::Look::Problem, false}},
        // The store lost mid-unit and waited for: said while it lasts, the step after it.
        LifeCase{"StoreRetriedMidUnit",
                 {Event(Kind::Started), Event(Kind::Step, "version"),
                  Event(Kind::StoreUnreachable, "retrying (timeout)")},
                 {"records store unreachable: retrying (timeout)", "", "", "",
                  TileState::Look::Problem, false}},
        LifeCase{
            "StoreBackMidUnit",
            {Event(Kind::Started), Event(Kind::Step, "version"),
             Event(Kind::StoreUnreachable, "retrying (timeout)"), Event(Kind::Step, "version")},
            {"running version", "", "", "", TileState::Look::Running, false}},
        // A problem that clears gives the kept verdict back.
        LifeCase{"ProblemCleared",
                 {Event(Kind::Started), Ended(kPassed), Event(Kind::StoreUnreachable, "timeout"),
                  Event(Kind::Waiting)},
                 kPassShown}),
    [](const testing::TestParamInfo<LifeCase>& c) { return c.param.name; });

TEST(TileState, CountsStepsNotTries) {
    TileState state(3);
    state.Apply(Event(Kind::Started));
    // The second "led" is another try of the same step and must not be counted again.
    for (const char* step : {"version", "led", "led", "mac"}) state.Apply(Event(Kind::Step, step));
    // "version" and "led" are done, each followed by a different step; "mac" has only been
    // announced, so it is still running and does not count.
    EXPECT_EQ(state.StepsDone(), 2);
    // No step event follows the last step, so it is the passing record that completes the count,
    // from 2 to 3 of 3.
    state.Apply(Ended(kPassed));
    EXPECT_EQ(state.StepsDone(), 3);
}

TEST(FixtureTile, NamesItsPartsForScriptsAndScreenReaders) {
    // Qt needs its application object before the first widget is constructed.
    test::TestApplication();
    FixtureTile tile(QStringLiteral("COM03"), 4);
    EXPECT_EQ(tile.objectName(), QStringLiteral("fixtureTile"));
    EXPECT_EQ(tile.accessibleName(), QStringLiteral("COM03"));
    // The labels are looked up by object name at any depth below the tile, so moving them within
    // its layout does not break this. The accessible name must equal the object name.
    for (const char* name : {"verdict", "presence", "mac", "address"}) {
        const auto* label = tile.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->accessibleName(), QString::fromLatin1(name));
    }
    // The buttons are looked up by the text they show, which must also be their accessible name.
    // The flag is needed because a missing button would otherwise just leave the inner loop
    // without a check.
    for (const char* text : {"Retest", "Records"}) {
        bool found = false;
        for (const auto* button : tile.findChildren<QPushButton*>()) {
            if (button->text() == QString::fromLatin1(text)) {
                found = true;
                EXPECT_EQ(button->accessibleName(), QString::fromLatin1(text));
            }
        }
        EXPECT_TRUE(found) << text;
    }

    // The tile is not fed events itself: they go into a TileState, and Show brings the labels and
    // buttons in line with it. A failed unit is used, so the records button must be enabled
    // without a pass.
    TileState state(4);
    state.Apply(Event(Kind::Started));
    state.Apply(Ended(kFailed));
    tile.Show(state);
    // "FAIL version" is 12 characters long; the reason behind it is left out of the comparison.
    EXPECT_EQ(tile.findChild<QLabel*>(QStringLiteral("verdict"))->text().left(12),
              QStringLiteral("FAIL version"));
    EXPECT_EQ(tile.findChild<QLabel*>(QStringLiteral("mac"))->text(),
              QStringLiteral("00:1A:2B:00:00:02"));
    // What a screen reader reads: the name stays, the value is the description.
    for (const char* name : {"verdict", "mac"}) {
        // Not checked for null again: the first loop has already stopped the test if either label
        // is missing.
        const auto* label = tile.findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_EQ(label->accessibleName(), QString::fromLatin1(name));
        EXPECT_EQ(label->accessibleDescription(), label->text()) << name;
    }
    // Its MAC known, the unit's runs can be looked up.
    EXPECT_TRUE(tile.findChild<QPushButton*>(QStringLiteral("records"))->isEnabled());
}

struct ScreenCase {
    int fixtures, width, height;
};

void PrintTo(const ScreenCase& c, std::ostream* out) {
    *out << c.fixtures << " on " << c.width << "x" << c.height;
}

class LineViewScreen : public testing::TestWithParam<ScreenCase> {};

// Every tile whole and in view, no scroll bar, at the screen's size.
TEST_P(LineViewScreen, ShowsEveryTileWithoutScrolling) {
    test::TestApplication();
    const ScreenCase& c = GetParam();
    QStringList ports;
    // Pads the number with zeros to two digits: 1 gives COM01 and 16 gives COM16.
    for (int i = 1; i <= c.fixtures; ++i)
        ports << QStringLiteral("COM%1").arg(i, 2, 10, QLatin1Char('0'));
    LineView view(
        LineHeading{QStringLiteral("QRT final test"), QStringLiteral("ab12cd34ef56"),
                    QStringLiteral("records.sqlite"), QStringLiteral("L1"), QStringLiteral("ana")},
        ports, 7);
    view.resize(c.width, c.height);
    view.show();
    // Showing the window queues layout work. Without this call the tile positions and the scroll
    // bar's visibility could be read before they are settled.
    QApplication::processEvents();
    const auto* area = view.findChild<QScrollArea*>(QStringLiteral("tileArea"));
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    // In the viewport's own coordinates, starting at 0,0, which is why the tiles are mapped into
    // it below.
    const QRect visible = area->viewport()->rect();
    for (const FixtureTile* tile : view.Tiles()) {
        // A tile's own position is relative to its direct parent, so its corner is mapped up to
        // the viewport before the two rectangles are compared.
        const QRect inViewport(tile->mapTo(area->viewport(), QPoint(0, 0)), tile->size());
        EXPECT_TRUE(visible.contains(inViewport))
            << tile->accessibleName().toStdString() << " at " << inViewport.x() << ","
            << inViewport.y() << " " << inViewport.width() << "x" << inViewport.height();
        // Guards against avoiding the scroll bar by squeezing: a tile has to be in view and still
        // no smaller than the minimum.
        EXPECT_GE(tile->width(), LineView::kMinTileWidth);
        EXPECT_GE(tile->height(), LineView::kMinTileHeight);
    }
    for (const char* name : {"passedCount", "failedCount", "firstPassYield", "unitsPerHour"}) {
        const auto* label = view.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->accessibleName(), QString::fromLatin1(name));
        EXPECT_TRUE(label->isVisible()) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, LineViewScreen,
                         testing::Values(ScreenCase{16, 1280, 800}, ScreenCase{8, 800, 480}),
                         [](const testing::TestParamInfo<ScreenCase>& c) {
                             // Gives names such as 16On1280x800. The PrintTo text cannot serve
                             // here, as test names may not hold spaces.
                             return std::to_string(c.param.fixtures) + "On" +
                                    std::to_string(c.param.width) + "x" +
                                    std::to_string(c.param.height);
                         });

TEST(LineView, SixtyFixturesScrollAndCountsFollowTheUnits) {
    test::TestApplication();
    QStringList ports;
    for (int i = 1; i <= 60; ++i) ports << QStringLiteral("COM%1").arg(i, 2, 10, QLatin1Char('0'));
    LineView view(LineHeading{}, ports, 7);
    view.resize(1280, 800);
    view.show();
    QApplication::processEvents();
    // The shape holds columns as its width and rows as its height. Cells may stay empty, so the
    // product is at least 60 and not always equal: 8 by 8, for example, gives 64.
    EXPECT_TRUE(view.GridShape().width() * view.GridShape().height() >= 60);
    EXPECT_TRUE(
        view.findChild<QScrollArea*>(QStringLiteral("tileArea"))->verticalScrollBar()->isVisible());

    std::vector<FixtureEvent> events;
    // The index is both the fixture's number and the last digit of the MAC. The yield counts each
    // MAC once, so the units need different ones: with the MACs of kPassed and kFailed left in
    // place there would be two, and the yield would be 50 %.
    for (std::size_t i = 0; i < 6; ++i) {
        events.push_back(FixtureEvent{i, Kind::Started, {}, std::nullopt});
        records::UnitRecord unit = i == 2 ? kFailed : kPassed;
        // One digit completes the MAC, so this works for at most ten units.
        unit.mac = "00:1A:2B:00:00:0" + std::to_string(i);
        events.push_back(FixtureEvent{i, Kind::Ended, {}, unit});
    }
    // One batch holds the events of six fixtures, each with its start before its end, and must
    // reach both the tiles and the counts.
    view.Apply(events);
    const auto text = [&](const char* name) {
        return view.findChild<QLabel*>(QString::fromLatin1(name))->text().toStdString();
    };
    EXPECT_EQ(text("passedCount"), "5");
    EXPECT_EQ(text("failedCount"), "1");
    // Five of six first runs passed: 5 / 6 = 0.8333, shown with one decimal.
    EXPECT_EQ(text("firstPassYield"), "83.3 %");
    // The rate depends on the time passed, so no number is expected, only something other than the
    // dash.
    EXPECT_NE(text("unitsPerHour"), "–");  // six units: the rate is shown
    // Events find their tile by fixture index, so the failed unit of index 2 belongs on the third
    // tile.
    EXPECT_EQ(view.Tiles()[2]->VerdictLabel()->text().left(4), QStringLiteral("FAIL"));
}

}  // namespace
}  // namespace zelk::operator_
