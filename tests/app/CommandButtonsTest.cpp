// The command buttons end to end: the real window, offscreen, against the simulated module on a
// real pseudo-terminal, pressing the real buttons.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ModuleSimulator.h"
#include "TestSupport.h"
#include "WindowControls.h"
#include "app/MainForm.h"
#include "serial/Util.h"

namespace zelk::app::test {
namespace {

// CommandControlStates walks this array, so the list of states expected in CommandFailure follows
// the same order.
const char* const kCommandButtons[] = {"checkVersion", "checkLED", "checkBIC", "checkXY",
                                       "checkALL",     "endTEST",  "setIP",    "getIP",
                                       "defaultIP",    "getMAC"};

// Window and simulated module for one test. Press runs a command on the test's thread while the
// simulator answers from outside it, so what both touch is guarded: the counter is atomic and
// duringCommand sits behind a mutex.
class CommandTest : public ::testing::Test {
  protected:
    CommandTest() {
        TestApplication();
        sim.Update([](sim::SimulatorSettings& s) { s.ledMs = 20; });
        sim.OnCommand([this](const sim::CommandFrame&) {
            ++commandsReceived;
            const std::lock_guard lock(duringCommandMutex);
            // exchange empties the member before the action runs, so it runs for one frame only.
            // The lock is held throughout: RanDuringCommand cannot say yes before the action is
            // done, and the action must not call DuringNextCommand or RanDuringCommand itself.
            if (duringCommand) std::exchange(duringCommand, nullptr)();
        });
        std::string error;
        // EXPECT, since a fatal ASSERT returns from its function and a constructor does not allow
        // that.
        EXPECT_TRUE(sim.Start(error)) << error;
        links.Link("COM1", sim.SlavePath());
    }
    ~CommandTest() override {
        // The window goes first, while the links, the dialog and the port it uses still exist; the
        // simulator stops last, with the members its OnCommand handler touches still alive.
        form.reset();
        CloseComPort();
        sim.Stop();
    }

    // Builds the window, picks COM01 and opens it, as a technician would.
    void OpenWindow(bool qrt, bool pdpSide = false) {
        form = std::make_unique<TMainForm>(links.Lister(), &dialog);
        Control<QComboBox>("Comport_select")->setCurrentIndex(0);
        if (qrt) Control<QCheckBox>("chQRT")->click();
        Control<QRadioButton>("rbComOpen")->click();
        // A failure here leaves only this helper: the test that called it goes on.
        ASSERT_TRUE(Control<QRadioButton>("rbComOpen")->isChecked());
        if (pdpSide) Control<QRadioButton>("Port1")->click();
    }

    void Fault(const char* words) {
        sim.Update([&](sim::SimulatorSettings& s) {
            std::string error;
            ASSERT_TRUE(sim::ApplyFault(s.faults, words, error)) << error;
        });
    }

    template <typename Widget = QWidget>
    Widget* Control(const char* name) const {
        return FindControl<Widget>(*form, QString::fromLatin1(name));
    }

    // click() returns when the handler does, so command and dialogs are over and the next line can
    // check the outcome. It does nothing on a disabled button.
    void Press(const char* button) { Control<QPushButton>(button)->click(); }

    QString Bar() const { return MessageBarText(*form); }
    QStringList Lines(const char* memo) const {
        const QString text = Control<QPlainTextEdit>(memo)->toPlainText();
        // Splitting an empty text gives one empty line, so an empty memo would count as one entry.
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    QStringList Octets() const {
        QStringList texts;
        for (std::size_t i = 0; i < kOctetFieldCount; ++i) texts << form->OctetField(i)->text();
        return texts;
    }

    // Which of the command and port controls are enabled, as "name+" or "name-".
    QStringList CommandControlStates() const {
        QStringList states;
        for (const char* name : kCommandButtons) states << State(name);
        for (const char* name : {"Port0", "Port1", "rbComOpen", "rbComClose", "Comport_select",
                                 "chQRT", "Result", "sbClose", "sbClear"})
            states << State(name);
        return states;
    }
    QString State(const char* name) const {
        return QString::fromLatin1(name) + (Control(name)->isEnabled() ? "+" : "-");
    }

    // Runs `action` on the module's side as the next command frame arrives, while the window
    // still waits for the reply.
    void DuringNextCommand(std::function<void()> action) {
        const std::lock_guard lock(duringCommandMutex);
        duringCommand = std::move(action);
    }
    bool RanDuringCommand() {
        const std::lock_guard lock(duringCommandMutex);
        return !duringCommand;
    }

    std::atomic<int> commandsReceived{0};
    std::mutex duringCommandMutex;
    std::function<void()> duringCommand;
    sim::ModuleSimulator sim;
    PortLinks links;
    RecordingDialog dialog;
    std::unique_ptr<TMainForm> form;
};

// Input as the window system hands it to the window: a left click in the middle of `widget`, or
// a key typed into whatever has the keyboard focus, built here and posted later.
std::vector<std::unique_ptr<QEvent>> ClickOn(const QWidget& widget) {
    // The events are posted to the top-level window, so the position is measured from its corner,
    // not the widget's; with the widget's own centre the click would land elsewhere.
    const QPointF local = widget.mapTo(widget.window(), QPointF(widget.rect().center()));
    const QPointF global = widget.mapToGlobal(QPointF(widget.rect().center()));
    std::vector<std::unique_ptr<QEvent>> events;
    events.push_back(std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, local, local, global,
                                                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    // The second button argument tells the state after the event: the left button is down after
    // the press and no longer after the release.
    events.push_back(std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, local, local, global,
                                                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    return events;
}

std::vector<std::unique_ptr<QEvent>> KeyTyped(Qt::Key key, const QString& text) {
    std::vector<std::unique_ptr<QEvent>> events;
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        events.push_back(std::make_unique<QKeyEvent>(type, key, Qt::NoModifier, text));
    }
    return events;
}

// Queues `events` for `window`, safe from any thread; they wait there for the event loop.
void Queue(QWindow* window, std::vector<std::unique_ptr<QEvent>>& events) {
    for (std::unique_ptr<QEvent>& event : events) {
        // postEvent takes ownership, hence release(); the vector is left with null pointers and
        // cannot be queued a second time.
        QCoreApplication::postEvent(window, event.release());
    }
}

struct SuccessCase {
    const char* button;
    bool qrt;
    bool pdpSide;
    QString bar;
    QStringList memo;
    QString txLine;
};

// googletest prints a parameter it does not know as raw bytes; this names the button in a failure
// message.
void PrintTo(const SuccessCase& c, std::ostream* out) {
    *out << c.button << (c.pdpSide ? " (PDP side)" : "");
}

class CommandSuccess : public CommandTest, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(CommandSuccess, ShowsItsTextAndResultsWithoutADialog) {
    const SuccessCase& c = GetParam();
    OpenWindow(c.qrt, c.pdpSide);
    // Answers the two confirmations; for the other buttons it goes unasked, as the count of
    // dialogs below checks.
    dialog.answer = kDialogYes;
    const QStringList before = CommandControlStates();
    Press(c.button);
    EXPECT_EQ(Bar(), c.bar);
    EXPECT_EQ(Lines("tRead"), c.memo);
    EXPECT_EQ(Lines("oRead"), QStringList{c.txLine});
    EXPECT_EQ(Lines("mRead").size(), 1);
    const bool confirms = QString(c.button) == "defaultIP" || QString(c.button) == "endTEST";
    ASSERT_EQ(dialog.shown.size(), confirms ? 1U : 0U);
    if (confirms) {
        EXPECT_EQ(dialog.shown[0].kind, DialogKind::Confirmation);
    }
    EXPECT_EQ(CommandControlStates(), before);
}

// The last byte but one is the XOR of those before it: 02 ^ A0 ^ 00 = A2 for the version check.
// The side chosen changes the command byte: with the PDP side the same button sends 0A in place of
// A0, and the check becomes 08. In the setIP frame the length 16 is hexadecimal: 22 data bytes,
// the 01 and 21 zeros. checkALL has tests of its own.
INSTANTIATE_TEST_SUITE_P(
    EveryButton, CommandSuccess,
    ::testing::Values(
        SuccessCase{"checkVersion",
                    false,
                    false,
                    "CHECK THE VERSION...",
                    {"* VRB-1150", "* VERSION: 10AB0001"},
                    "Version Check Command >> 02 A0 00 A2 03 "},
        SuccessCase{"checkVersion",
                    true,
                    true,
                    "CHECK THE VERSION...",
                    {"* VRB-1150", "* VERSION: 10AB0001"},
                    "Version Check Command >> 02 0A 00 08 03 "},
        SuccessCase{"checkLED",
                    true,
                    false,
                    "END OF LED-TEST...",
                    {},
                    "LED test Command >> 02 B0 00 B2 03 "},
        SuccessCase{"checkBIC",
                    true,
                    false,
                    "CHECK THE BIC MODE...",
                    {"* BIC MODE: ENABLE"},
                    "BIC mode Check Command >> 02 C0 00 C2 03 "},
        SuccessCase{"checkXY",
                    true,
                    true,
                    "CHECK THE X BY Y...",
                    {"* X by Y: 4 by 2"},
                    "X by Y Check Command >> 02 0D 00 0F 03 "},
        SuccessCase{"getIP",
                    false,
                    false,
                    "GET THE TCP/IP INFORMATION VALUES(IP)...",
                    {"* Get Network Configuration"},
                    "Ethernet Setting(Get) >> 02 E0 01 00 E3 03 "},
        SuccessCase{"setIP",
                    false,
                    false,
                    "SET THE TCP/IP INFORMATION VALUES(IP)...",
                    {"* Set Network Configuration"},
                    "Ethernet Setting(Set) >> 02 E0 16 01 00 00 00 00 00 00 00 00 00 00 00 00 "
                    "00 00 00 00 00 00 00 00 00 F5 03 "},
        SuccessCase{"defaultIP",
                    true,
                    true,
                    "SET THE TCP/IP INFORMATION DEFAULT VALUES(IP)...",
                    {},
                    "Ethernet Default Setting >> 02 3E 00 3C 03 "},
        SuccessCase{"getMAC",
                    false,
                    false,
                    "GET THE TCP/IP INFORMATION VALUES(MAC)...",
                    {"* Get MAC Address"},
                    "MAC Address(Get) >> 02 E2 00 E0 03 "},
        SuccessCase{"endTEST",
                    false,
                    false,
                    "END OF THE TEST...",
                    {},
                    "End of TEST Command >> 02 F0 00 F2 03 "}));

struct FailureCase {
    const char* name;
    const char* fault;  // empty: the port cannot be opened again
    QString bar;
    QString dialogText;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandFailure : public CommandTest, public ::testing::WithParamInterface<FailureCase> {};

// While the outcome dialog is up, the bar already shows the failure and the command controls
// stay disabled; after it, the port-open state is back.
TEST_P(CommandFailure, ShowsBarTextThenItsDialogWithTheControlsDisabled) {
    const FailureCase& c = GetParam();
    OpenWindow(true);
    const QStringList openState = CommandControlStates();
    int holder = -1;
    if (*c.fault != '\0') {
        Fault(c.fault);
    } else {
        // Another program takes the port between "Open" and the command.
        holder = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // A flock belongs to the open file, not to the process, so this second descriptor shuts
        // out the window although both live in one program. LOCK_NB lets the test fail at once,
        // rather than hang, should the window still hold the port.
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    QString barAtDialog;
    QStringList statesAtDialog;
    // Runs inside Press, while the command waits for the dialog to be answered; once Press has
    // returned, the disabled state can no longer be seen.
    dialog.onShow = [&] {
        barAtDialog = Bar();
        statesAtDialog = CommandControlStates();
    };
    Press("checkVersion");
    if (holder >= 0) ::close(holder);

    ASSERT_EQ(dialog.shown.size(), 1U);
    EXPECT_EQ(dialog.shown[0].kind, DialogKind::Information);
    EXPECT_EQ(dialog.shown[0].text, c.dialogText);
    EXPECT_EQ(dialog.shown[0].buttons, QStringList{QStringLiteral("&Yes")});
    EXPECT_EQ(barAtDialog, c.bar);
    // Compared entry by entry, in the order of CommandControlStates: the ten commands, both sides,
    // open, close and the port list are off, the last four controls stay on.
    EXPECT_EQ(statesAtDialog,
              (QStringList{"checkVersion-", "checkLED-", "checkBIC-", "checkXY-", "checkALL-",
                           "endTEST-", "setIP-", "getIP-", "defaultIP-", "getMAC-", "Port0-",
                           "Port1-", "rbComOpen-", "rbComClose-", "Comport_select-", "chQRT+",
                           "Result+", "sbClose+", "sbClear+"}));
    EXPECT_EQ(CommandControlStates(), openState);
    EXPECT_EQ(Bar(), c.bar);
    EXPECT_TRUE(Lines("tRead").isEmpty());
    EXPECT_EQ(Lines("oRead").size(), 1);  // the frame is logged even when it never arrives
}

// Different faults may end alike: no reply and a reply cut off are both TIMED OUT, a complaint
// about the command and a wrong check byte in the reply are both CHECK-SUM ERROR. The texts are
// compared letter for letter.
INSTANTIATE_TEST_SUITE_P(
    EveryFailureRow, CommandFailure,
    ::testing::Values(
        FailureCase{"Refused", "refuse", "INVALID COMAND...",
                    "Check the 'From PC' or 'To PDP',if this module is QRT..."},
        FailureCase{"Silent", "silent", "TIMED OUT...",
                    "Check the 'Cable connection' or 'TEST-Mode'..."},
        FailureCase{"CheckByteReported", "check-error", "CHECK-SUM ERROR...", "Retry again..."},
        FailureCase{"CheckByteWrong", "bad-check", "CHECK-SUM ERROR...", "Retry again..."},
        FailureCase{"ShortReply", "short", "ERROR...", "Unkonwn Error..."},
        FailureCase{"CutOff", "cut 6", "TIMED OUT...",
                    "Check the 'Cable connection' or 'TEST-Mode'..."},
        FailureCase{"PortTaken", "", "ERROR...", "Unkonwn Error..."}));

TEST_F(CommandTest, ConfirmationAnsweredNoSendsNothingAndClearsNothing) {
    OpenWindow(false);
    // Fills the logs, the memo and the bar first: with all of them empty, a button that cleared
    // them would go unnoticed.
    Press("checkVersion");
    const QStringList tx = Lines("oRead"), rx = Lines("mRead"), memo = Lines("tRead");
    const QString bar = Bar();
    dialog.answer = kDialogNo;
    for (const char* button : {"defaultIP", "endTEST"}) {
        Press(button);
        EXPECT_EQ(Lines("oRead"), tx) << button;
        EXPECT_EQ(Lines("mRead"), rx) << button;
        EXPECT_EQ(Lines("tRead"), memo) << button;
        EXPECT_EQ(Bar(), bar) << button;
    }
    ASSERT_EQ(dialog.shown.size(), 2U);
    for (const ShownDialog& shown : dialog.shown) {
        EXPECT_EQ(shown.kind, DialogKind::Confirmation);
        EXPECT_EQ(shown.text, QStringLiteral("Are you sure?"));
    }
}

TEST_F(CommandTest, SetThenGetCarriesTheFieldsToTheModuleAndBack) {
    OpenWindow(false);
    // Twenty texts in field order, four to a row: ip, mask, gateway, dns1, dns2. Entry 16 = 4 * 4
    // is the first octet of dns2, left empty here.
    const QStringList typed{"192", "168", "0", "100", "255", "255", "255", "0", "192", "168",
                            "0",   "1",   "8", "8",   "8",   "8",   "",    "0", "0",   "0"};
    for (std::size_t i = 0; i < kOctetFieldCount; ++i) form->OctetField(i)->setText(typed[i]);
    Press("setIP");
    EXPECT_EQ(Bar(), "SET THE TCP/IP INFORMATION VALUES(IP)...");
    // Overwritten so that the comparison below can hold only if getIP filled the fields from the
    // module.
    for (std::size_t i = 0; i < kOctetFieldCount; ++i) form->OctetField(i)->setText("7");
    Press("getIP");
    QStringList expected = typed;
    expected[16] = "0";  // an empty field is sent as 0
    EXPECT_EQ(Octets(), expected);
    EXPECT_TRUE(dialog.shown.empty());  // the decoder's writes pass the octet rule silently
}

TEST_F(CommandTest, GetThatTimesOutKeepsTheFields) {
    OpenWindow(false);
    form->OctetField(0)->setText("42");
    Fault("silent");
    Press("getIP");
    EXPECT_EQ(Bar(), "TIMED OUT...");
    // The heading stands in the memo even without a reply, while the octet fields wait for one.
    EXPECT_EQ(Lines("tRead"), QStringList{"* Get Network Configuration"});
    EXPECT_EQ(form->OctetField(0)->text(), "42");
}

TEST_F(CommandTest, TestAllRunsFourStagesInOneBracket) {
    OpenWindow(true);
    Press("checkALL");
    EXPECT_TRUE(dialog.shown.empty());
    // Version gives two lines, BIC and XY one each, the LED test none. All four standing together
    // show that a later stage does not clear the memo.
    EXPECT_EQ(Lines("tRead"), (QStringList{"* VRB-1150", "* VERSION: 10AB0001",
                                           "* BIC MODE: ENABLE", "* X by Y: 4 by 2"}));
    const QStringList tx = Lines("oRead");
    ASSERT_EQ(tx.size(), 4);
    // RunChain in the station's UnitRunner.cpp pairs plan steps with stages by position, so it
    // depends on this order.
    EXPECT_TRUE(tx[0].startsWith("Version Check Command >> "));
    EXPECT_TRUE(tx[1].startsWith("BIC mode Check Command >> "));
    EXPECT_TRUE(tx[2].startsWith("X by Y Check Command >> "));
    EXPECT_TRUE(tx[3].startsWith("LED test Command >> "));
    EXPECT_EQ(Lines("mRead").size(), 4);
    EXPECT_EQ(Bar(), "END OF LED-TEST...");
}

// The slowest test here: a silent module lets every stage run into its time-out (13 s).
TEST_F(CommandTest, TestAllWithASilentModuleShowsFourDialogs) {
    OpenWindow(true);
    Fault("silent");
    Press("checkALL");
    QStringList texts;
    for (const ShownDialog& shown : dialog.shown) texts << shown.text;
    // In the window a failed stage does not hold up the next, unlike the station, where
    // StationHost shuts the gate. The texts come in stage order, so the last is the LED test's.
    EXPECT_EQ(texts, (QStringList{"Check the 'Cable connection' or 'TEST-Mode'...",
                                  "Check the 'Cable connection' or 'TEST-Mode of Remocon-Mode'...",
                                  "Check the 'Cable connection' or 'TEST-Mode of Remocon-Mode'...",
                                  "Check the 'Cable connection' or 'Remocon Mode'..."}));
    EXPECT_TRUE(Lines("tRead").isEmpty());
    EXPECT_EQ(Lines("oRead").size(), 4);
    EXPECT_EQ(Bar(), "TIMED OUT...");
}

// The octet rule on a real field: refused texts bring one "It's wrong" and leave it empty.
TEST_F(CommandTest, OctetRuleRefusesWhatCannotBeAnOctet) {
    OpenWindow(false);
    struct Row {
        QString text;
        bool kept;
    };
    // Kept are an empty text and one to three digits of at most 255, leading zeros allowed; a
    // fourth digit, a blank, a letter or a point is refused.
    const Row rows[] = {{"255", true}, {"256", false}, {"999", false},  {"1234", false},
                        {"007", true}, {"", true},     {"a", false},    {"1.2", false},
                        {" 5", false}, {"2a5", false}, {"12345", false}};
    QLineEdit* field = form->OctetField(5);  // Mask1
    // A known text before each row; the dialogs are cleared after it, so that only the insert
    // counts. onShow is set anew because it refers to this round's shownWhileOpen.
    for (const Row& row : rows) {
        field->setText("0");
        dialog.shown.clear();
        QString shownWhileOpen;
        dialog.onShow = [&] { shownWhileOpen = field->text(); };
        field->selectAll();
        // Put in as one edit, so 1234 is judged whole; the next test types key by key.
        field->insert(row.text);  // as typed or pasted over the selection
        if (row.kept) {
            EXPECT_EQ(field->text(), row.text);
            EXPECT_TRUE(dialog.shown.empty()) << row.text.toStdString();
        } else {
            EXPECT_EQ(field->text(), QString()) << row.text.toStdString();
            ASSERT_EQ(dialog.shown.size(), 1U) << row.text.toStdString();
            EXPECT_EQ(dialog.shown[0].kind, DialogKind::Information);
            EXPECT_EQ(dialog.shown[0].text, QStringLiteral("It's wrong"));
            EXPECT_EQ(shownWhileOpen, row.text);  // the refused text stands until it is closed
        }
    }
}

TEST_F(CommandTest, TypingBehindAZeroIsRefusedAtTheFourthCharacter) {
    OpenWindow(false);
    QLineEdit* field = form->OctetField(0);
    field->setFocus();
    // The field starts as 0 and the cursor goes behind it: the keys make 01, 012 and 0123. The
    // first two pass as octets of up to three digits; the fourth character brings the one dialog
    // and an empty field.
    field->end(false);
    QTest::keyClicks(field, "123");
    EXPECT_EQ(field->text(), QString());
    ASSERT_EQ(dialog.shown.size(), 1U);
    EXPECT_EQ(dialog.shown[0].text, QStringLiteral("It's wrong"));
}

// Clicks and keys given while a command blocks the window wait in its queue; they are thrown
// away, not run once the buttons are enabled again.
TEST_F(CommandTest, InputGivenWhileACommandRunsIsDiscarded) {
    OpenWindow(true);
    // Shown first, because windowHandle() has nothing to give until the native window exists.
    form->show();
    form->OctetField(0)->setFocus();
    // With the 0 selected, a 7 that got through would replace it and show up in the checks below.
    form->OctetField(0)->selectAll();
    QWindow* window = form->windowHandle();
    ASSERT_NE(window, nullptr);
    // Built here because ClickOn reads widget positions, which belongs on the GUI thread; the
    // simulator's side only posts them.
    std::vector<std::unique_ptr<QEvent>> meanwhile;
    for (int click = 0; click < 3; ++click) {
        for (auto& event : ClickOn(*Control("checkVersion"))) meanwhile.push_back(std::move(event));
    }
    for (auto& event : KeyTyped(Qt::Key_7, QStringLiteral("7")))
        meanwhile.push_back(std::move(event));
    DuringNextCommand([&] { Queue(window, meanwhile); });
    Press("checkLED");
    ASSERT_EQ(commandsReceived, 1);
    // Without this, the checks after it would also hold for a command that nothing disturbed.
    ASSERT_TRUE(RanDuringCommand()) << "the input was to be queued while the command ran";
    // Back in the event loop, as after every handler.
    QCoreApplication::processEvents();
    EXPECT_EQ(commandsReceived, 1) << "a click given during the LED test ran afterwards";
    EXPECT_EQ(Bar(), "END OF LED-TEST...");
    EXPECT_EQ(form->OctetText(0), "0");

    // The same input given to an idle window does what it says (the key first: the click's
    // command drops what follows it in the queue).
    std::vector<std::unique_ptr<QEvent>> idle = KeyTyped(Qt::Key_7, QStringLiteral("7"));
    for (auto& event : ClickOn(*Control("checkVersion"))) idle.push_back(std::move(event));
    Queue(window, idle);
    QCoreApplication::processEvents();
    // The counterpart: such events do work in an idle window, so the first half shows that they
    // were dropped and not merely ineffective. The two commands are the LED test and this version
    // check; the 7 replaced the text still selected.
    EXPECT_EQ(commandsReceived, 2);
    EXPECT_EQ(Bar(), "CHECK THE VERSION...");
    EXPECT_EQ(form->OctetText(0), "7");
}

// Once with the real dialog on screen: the failure reaches the operator as an information box
// with a single Yes.
TEST_F(CommandTest, RealDialogShowsTheFailure) {
    // Built without the recording dialog, so the window shows a real message box; OpenWindow would
    // pass the recording one.
    form = std::make_unique<TMainForm>(links.Lister());
    Control<QComboBox>("Comport_select")->setCurrentIndex(0);
    Control<QRadioButton>("rbComOpen")->click();
    Fault("refuse");
    QString title, text;
    QStringList buttons;
    // Set before Press, which does not return while the box is up: the timer fires in the box's
    // own event loop. The click at its end closes the box; without it the test would hang.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton* button : box->buttons()) buttons << button->text();
        box->buttons().first()->click();
    });
    Press("checkVersion");
    EXPECT_EQ(title, "Information");
    EXPECT_EQ(text, "Check the 'From PC' or 'To PDP',if this module is QRT...");
    EXPECT_EQ(buttons, QStringList{"&Yes"});
    EXPECT_TRUE(Control("checkVersion")->isEnabled());
}

}  // namespace
}  // namespace zelk::app::test
