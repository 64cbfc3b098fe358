// The control state rules, checked control by control against one table of expected states, with
// real pseudo-terminals behind the port box so that "Open" really opens a port.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <map>
#include <ostream>
#include <sstream>

#include "TestSupport.h"
#include "WindowControls.h"
#include "app/MainForm.h"
#include "serial/Util.h"

namespace zelk::app::test {
namespace {

// Drives a TMainForm through short action words and compares its controls with the table column of
// the state it should reach. The enumerators are the column indexes into the table strings, so
// their order and the order of the characters must change together. A Scenario lists the actions,
// Run performs them on the form, and Differences reports the mismatches as text, empty when the
// window agrees. The fixture gives each test its own form, pseudo-terminal and recording dialog,
// and the tests at the end check handler timing and output clearing directly.
enum State { kClosed, kOpenZelk, kOpenQrt, kRunning };

// Enabled ('E') or disabled ('D') in port closed, port open ZELK, port open QRT, command running.
struct EnabledRow {
    // Space-separated object names that share one row; Names splits them, so "Port0 Port1" gives
    // two controls to check.
    const char* controls;
    // One character for each State. For rbComOpen the string is "EEED", and index kRunning, 3,
    // gives 'D'. The selection table reuses this field for '1' and '0'.
    const char* enabled;
};
const EnabledRow kEnabledTable[] = {
    {"Comport_select", "EDDD"},
    {"rbComOpen rbComClose", "EEED"},
    {"chQRT", "EEEE"},
    {"Port0 Port1", "DDED"},
    {"checkVersion endTEST", "DEED"},
    {"checkLED checkBIC checkXY checkALL", "DDED"},
    {"getIP setIP defaultIP getMAC", "DEED"},
    {"Result", "DEEE"},
    {"sbClose sbClear", "EEEE"},
    {"Comport QRT_Port GroupBox1 GroupBox2", "EEEE"},
};
// Selected ('1') or clear ('0') in the same four states.
const EnabledRow kSelectedTable[] = {
    {"rbComOpen", "0111"},
    {"rbComClose", "1000"},
};

std::vector<QString> Names(const char* controls) {
    std::vector<QString> names;
    std::istringstream words(controls);
    for (std::string word; words >> word;) names.push_back(QString::fromStdString(word));
    return names;
}

class StateTest : public ::testing::Test {
  protected:
    // The application must exist before any widget, and COM3 is linked to the pseudo-terminal
    // before the form receives the lister.
    StateTest() {
        TestApplication();
        links.Link("COM3", pty.SlavePath());
        form = std::make_unique<TMainForm>(links.Lister(), &dialog);
    }
    // Some scenarios, such as CommandRunningZelk, end with the port still held. Closing it here,
    // once the form is gone and while `pty` still exists, keeps it from reaching the next test.
    ~StateTest() override {
        form.reset();
        CloseComPort();
    }

    template <typename Widget = QWidget>
    Widget* Control(const QString& name) const {
        return FindControl<Widget>(*form, name);
    }

    // Every difference between the window and the column `state` of the tables, one per line.
    std::string Differences(State state) const {
        std::string differences;
        for (const EnabledRow& row : kEnabledTable) {
            for (const QString& name : Names(row.controls)) {
                const bool expected = row.enabled[state] == 'E';
                // isEnabled is the effective state: it is also false when an ancestor is disabled,
                // so the table describes what the user can operate.
                if (Control(name)->isEnabled() != expected) {
                    // The text names the state found, not the one wanted: a control expected 'E'
                    // is reported as "disabled".
                    differences += name.toStdString() + (expected ? " disabled\n" : " enabled\n");
                }
            }
        }
        for (const EnabledRow& row : kSelectedTable) {
            for (const QString& name : Names(row.controls)) {
                const bool expected = row.enabled[state] == '1';
                if (Control<QRadioButton>(name)->isChecked() != expected) {
                    differences += name.toStdString() + (expected ? " clear\n" : " selected\n");
                }
            }
        }
        // The result area's fields follow the panel, their own enabled flag untouched.
        QWidget* result = Control(QStringLiteral("Result"));
        for (QLineEdit* field : result->findChildren<QLineEdit*>()) {
            // isEnabledTo(result) ignores the panel's own state, so it catches a field disabled
            // separately even while the whole panel is disabled. The second test alone would miss
            // that.
            if (!field->isEnabledTo(result) || field->isEnabled() != result->isEnabled()) {
                differences += field->objectName().toStdString() + " off its panel\n";
            }
        }
        return differences;
    }

    // A failed ASSERT or FAIL returns only from this method, so a caller that must stop has to
    // check HasFatalFailure itself.
    void Run(const std::string& action) {
        if (action == "pick") {
            Control<QComboBox>(QStringLiteral("Comport_select"))->setCurrentIndex(0);
        } else if (action == "type COM0") {
            Control<QComboBox>(QStringLiteral("Comport_select"))
                ->setEditText(QStringLiteral("COM0"));
        } else if (action == "open") {
            // click() runs the connected handlers before it returns, so the next action already
            // sees the new state.
            Control<QRadioButton>(QStringLiteral("rbComOpen"))->click();
        } else if (action == "close") {
            Control<QRadioButton>(QStringLiteral("rbComClose"))->click();
        } else if (action == "qrt") {
            Control<QCheckBox>(QStringLiteral("chQRT"))->click();
        } else if (action == "port1") {
            Control<QRadioButton>(QStringLiteral("Port1"))->click();
        } else if (action == "port0") {
            Control<QRadioButton>(QStringLiteral("Port0"))->click();
        } else if (action == "begin") {
            // Calls the form directly, so the running state is reached without sending a command.
            form->BeginOperation();
        } else if (action == "end") {
            form->EndOperation();
        } else if (action == "hold") {
            // Takes the port on behalf of another opener, which makes a later open by the window
            // fail until "release".
            ASSERT_TRUE(pty.Hold());
        } else if (action == "release") {
            pty.Release();
        } else {
            FAIL() << "unknown action " << action;
        }
    }

    // Whether the window holds the port now: another opener cannot take it.
    bool WindowHoldsPort() {
        // Failing to take the port means that someone has it. The release that follows undoes a
        // successful probe and leaves the port free.
        const bool held = !pty.Hold();
        pty.Release();
        return held;
    }

    Pty pty;
    PortLinks links;
    RecordingDialog dialog;
    // Declared after `dialog`, to which it is given a pointer, so that member destruction also
    // removes the form first.
    std::unique_ptr<TMainForm> form;
};

struct Scenario {
    const char* name;
    std::vector<std::string> actions;
    State state;
    bool qrt;
    // Expected PdpSideSelected(); Port0 must show the opposite. The choice outlasts leaving QRT
    // and closing the port.
    bool pdpSide;
    std::size_t portErrors;
    // Opening alone leaves the port free afterwards, as OpenZelk expects. It is held from "begin",
    // stays held after "end", and is given up by "close".
    bool portHeld;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// Adds the parameter to the plain fixture, so StateTest itself stays usable by the TEST_F tests
// below.
class Transitions : public StateTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Transitions, EndInTheExpectedStateControlByControl) {
    const Scenario& scenario = GetParam();
    // Every port error dialog finds the window already back in port closed.
    std::vector<std::string> atDialog;
    // Records the window at the moment the dialog appears; a check after the actions would miss a
    // state corrected only once the dialog had closed.
    dialog.onShow = [&] { atDialog.push_back(Differences(kClosed)); };
    for (const std::string& action : scenario.actions) {
        Run(action);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(Differences(scenario.state), "");
    EXPECT_EQ(Control<QCheckBox>(QStringLiteral("chQRT"))->isChecked(), scenario.qrt);
    EXPECT_EQ(form->PdpSideSelected(), scenario.pdpSide);
    EXPECT_NE(Control<QRadioButton>(QStringLiteral("Port0"))->isChecked(), scenario.pdpSide);
    ASSERT_EQ(dialog.shown.size(), scenario.portErrors);
    for (const ShownDialog& shown : dialog.shown) {
        EXPECT_EQ(shown.kind, DialogKind::Error);
        EXPECT_EQ(shown.text, QStringLiteral("Com. Port Error.. Try again!!"));
        EXPECT_EQ(shown.buttons, QStringList{QStringLiteral("&Yes")});
    }
    for (const std::string& differences : atDialog) EXPECT_EQ(differences, "");
    // After a final "hold" the test itself has the port, so the probe would say nothing about the
    // window.
    if (scenario.actions.empty() || scenario.actions.back() != "hold") {
        EXPECT_EQ(WindowHoldsPort(), scenario.portHeld);
    }
}

// Error counts cover the whole run, not just its end. In OpenAgainAfterFailure the first "open"
// has no port chosen and shows one dialog; after "pick" the second succeeds, so the row expects
// kOpenZelk with one error.
const Scenario kScenarios[] = {
    {"StartUp", {}, kClosed, false, false, 0, false},
    {"OpenZelk", {"pick", "open"}, kOpenZelk, false, false, 0, false},
    {"QrtWhileClosedThenOpen", {"pick", "qrt", "open"}, kOpenQrt, true, false, 0, false},
    {"OpenThenQrt", {"pick", "open", "qrt"}, kOpenQrt, true, false, 0, false},
    {"QrtClearedAgain", {"pick", "open", "qrt", "qrt"}, kOpenZelk, false, false, 0, false},
    {"CloseKeepsQrt", {"pick", "open", "qrt", "close"}, kClosed, true, false, 0, false},
    {"ReopenQrt", {"pick", "open", "qrt", "close", "open"}, kOpenQrt, true, false, 0, false},
    {"PdpSideInQrt", {"pick", "open", "qrt", "port1"}, kOpenQrt, true, true, 0, false},
    {"PdpSideSurvivesZelk",
     {"pick", "open", "qrt", "port1", "qrt"},
     kOpenZelk,
     false,
     true,
     0,
     false},
    {"PdpSideSurvivesQrtToggle",
     {"pick", "open", "qrt", "port1", "qrt", "qrt"},
     kOpenQrt,
     true,
     true,
     0,
     false},
    {"PdpSideSurvivesCloseOpen",
     {"pick", "open", "qrt", "port1", "close", "open"},
     kOpenQrt,
     true,
     true,
     0,
     false},
    {"BackToPcSide", {"pick", "open", "qrt", "port1", "port0"}, kOpenQrt, true, false, 0, false},
    {"CommandRunningZelk", {"pick", "open", "begin"}, kRunning, false, false, 0, true},
    {"CommandRunningQrt", {"pick", "open", "qrt", "begin"}, kRunning, true, false, 0, true},
    {"CommandEndedZelk", {"pick", "open", "begin", "end"}, kOpenZelk, false, false, 0, true},
    {"CommandEndedQrt", {"pick", "open", "qrt", "begin", "end"}, kOpenQrt, true, false, 0, true},
    {"OpenWithNoPortChosen", {"open"}, kClosed, false, false, 1, false},
    {"OpenAfterTypingNoEntry", {"pick", "type COM0", "open"}, kClosed, false, false, 1, false},
    {"OpenPortHeldElsewhere", {"pick", "hold", "open", "release"}, kClosed, false, false, 1, false},
    {"OpenAgainAfterFailure", {"open", "pick", "open"}, kOpenZelk, false, false, 1, false},
    // Selecting the selected button is no event: the held port would fail a second open.
    {"OpenWhileOpen",
     {"pick", "open", "hold", "open", "release"},
     kOpenZelk,
     false,
     false,
     0,
     false},
    {"CloseWhileClosed", {"close"}, kClosed, false, false, 0, false},
    {"CloseAfterCommand",
     {"pick", "open", "begin", "end", "close"},
     kClosed,
     false,
     false,
     0,
     false},
};

INSTANTIATE_TEST_SUITE_P(Window, Transitions, ::testing::ValuesIn(kScenarios),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(StateTest, QrtWhileClosedChangesNoControl) {
    std::map<QWidget*, bool> before;
    // The snapshot takes in every descendant widget, including those the tables do not list.
    for (QWidget* widget : form->findChildren<QWidget*>()) before[widget] = widget->isEnabled();
    Run("qrt");
    Run("qrt");
    // The third click leaves the box ticked, so both directions of the toggle are covered and the
    // comparison is made with QRT on.
    Run("qrt");
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        EXPECT_EQ(widget->isEnabled(), before[widget]) << widget->objectName().toStdString();
    }
}

TEST_F(StateTest, ProgramSelectionRunsTheHandlerInsideTheSelectingCall) {
    Run("pick");
    Run("open");
    // setChecked emits toggled but not clicked, so a handler connected to clicked would not run
    // here. The check follows at once, with no event loop in between.
    Control<QRadioButton>(QStringLiteral("rbComClose"))->setChecked(true);
    EXPECT_EQ(Differences(kClosed), "");

    // Selecting the selected button runs nothing: a control enabled by hand stays enabled.
    auto* checkVersion = Control<QPushButton>(QStringLiteral("checkVersion"));
    // Port closed has this button disabled, so a second run of the handler would reveal itself by
    // disabling it again.
    checkVersion->setEnabled(true);
    Control<QRadioButton>(QStringLiteral("rbComClose"))->setChecked(true);
    EXPECT_TRUE(checkVersion->isEnabled());
}

TEST_F(StateTest, BeginOperationEmptiesTheOutputsAndEndOperationKeepsThem) {
    Run("pick");
    Run("open");
    // Each output gets content first, since otherwise the emptiness checks after "begin" would
    // pass without any clearing.
    AppendLogLine(form->TxLog(), "02 10 00 12 03 ");
    AppendLogLine(form->RxLog(), "02 90 00 92 03 ");
    AppendLogLine(form->ResultMemo(), "* Model");
    form->ShowStatus(QStringLiteral("before"));
    Run("begin");
    EXPECT_EQ(
        form->TxLog().LineCount() + form->RxLog().LineCount() + form->ResultMemo().LineCount(), 0U);
    EXPECT_EQ(Control<QPlainTextEdit>(QStringLiteral("oRead"))->toPlainText(), QString());
    EXPECT_EQ(MessageBarText(*form), QString());
    // Written during the operation, so "end" has something to keep. A count of exactly one also
    // shows that the earlier line did not return.
    AppendLogLine(form->TxLog(), "02 10 00 12 03 ");
    Run("end");
    EXPECT_EQ(form->TxLog().LineCount(), 1U);
}

}  // namespace
}  // namespace zelk::app::test
