// The window's own behaviour: the message bar, CLEAR and CLOSE, the port box, the module console,
// accessibility and the keyboard.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <ostream>
#include <tuple>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "WindowControls.h"
#include "app/MainForm.h"
#include "serial/Util.h"
#include "serial/linux/SysfsDiscovery.h"
#include "support/FakeDiscoveryTree.h"

namespace zelk::app::test {
namespace {

// Drives a TMainForm through widgets found by object name and compares what they show with what
// the form's own accessors report. Tests on WindowTest set up pseudo-terminals and links first and
// then call Create, because the form reads the port list as it is built. ChosenPortTest instead
// fills a fake device tree and builds the form in its constructor. Both fixtures hand the form a
// recording dialog, so questions and errors can be read back as data. The open port and the
// number-to-device list are reached through free functions, so that state lies outside the form
// and the fixtures close the port themselves.
const char* const kOctetNames[] = {"IP0",   "IP1",   "IP2",   "IP3",   "Mask0", "Mask1", "Mask2",
                                   "Mask3", "Gate0", "Gate1", "Gate2", "Gate3", "mDNS0", "mDNS1",
                                   "mDNS2", "mDNS3", "sDNS0", "sDNS1", "sDNS2", "sDNS3"};

// The constructor builds no window, so a test must call Create before it uses Control or
// MessageBar, both of which dereference `form`.
class WindowTest : public ::testing::Test {
  protected:
    WindowTest() { TestApplication(); }
    // The body runs before the members are destroyed, so the port is closed while the form and the
    // links still exist. A port left open would carry over into the next test.
    ~WindowTest() override { CloseComPort(); }

    void Create() { form = std::make_unique<TMainForm>(links.Lister(), &dialog); }
    // Takes a lister of the test's own, to count the listings or to report a port that no real
    // adapter has to back.
    void Create(PortLister lister) {
        form = std::make_unique<TMainForm>(std::move(lister), &dialog);
    }

    template <typename Widget = QWidget>
    Widget* Control(const char* name) const {
        return FindControl<Widget>(*form, QString::fromLatin1(name));
    }

    QString MessageBar() const { return MessageBarText(*form); }

    PortLinks links;
    RecordingDialog dialog;
    // Declared last and so destroyed first: the form holds a pointer to `dialog`, which has to
    // outlive it.
    std::unique_ptr<TMainForm> form;
};

TEST_F(WindowTest, MessageBarShowsTextInCapitalsAndExposesIt) {
    Create();
    // A new window holds three spaces, not an empty text. The test of a refused CLOSE relies on
    // this to show that the bar was not touched.
    EXPECT_EQ(MessageBar(), QStringLiteral("   "));
    form->ShowStatus(QStringLiteral("Timed Out..."));
    EXPECT_EQ(MessageBar(), QStringLiteral("TIMED OUT..."));
    // The name given to assistive tools has to follow the text on show, not stay at the object
    // name or the first text.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(Control("pMsgBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(QAccessible::Name), QStringLiteral("TIMED OUT..."));
    form->ShowStatus(QString());
    EXPECT_EQ(MessageBar(), QString());
}

TEST_F(WindowTest, ClearEmptiesTheMemosAndTheBarButNotTheFields) {
    Create();
    // Filled through the form's log accessors but checked below through the widgets, which also
    // ties each log to a box on the screen.
    for (LogMemo* memo : {&form->TxLog(), &form->RxLog(), &form->ResultMemo()}) {
        AppendLogLine(*memo, "02 10 00 12 03 ");
    }
    form->SetOctetText(0, "192");
    form->SetMacText(5, "AB");
    form->ShowStatus(QStringLiteral("Success"));
    Control<QPushButton>("sbClear")->click();
    for (const char* memo : {"oRead", "mRead", "tRead"}) {
        EXPECT_EQ(Control<QPlainTextEdit>(memo)->toPlainText(), QString()) << memo;
    }
    // The log keeps a line count that is read apart from the widget's text, so both have to be
    // back at nothing.
    EXPECT_EQ(form->TxLog().LineCount(), 0U);
    EXPECT_EQ(MessageBar(), QString());
    EXPECT_EQ(form->OctetText(0), "192");
    EXPECT_EQ(form->MacText(5), "AB");
    EXPECT_TRUE(dialog.shown.empty());
}

TEST_F(WindowTest, CloseAnsweredNoChangesNothingAndYesClosesTheWindow) {
    Create();
    form->show();
    // Lists every descendant widget with + or - for enabled, such as "sbClear+". Comparing two
    // lists catches a control that changed state, appeared or went away.
    auto enabledStates = [&] {
        QStringList states;
        for (QWidget* widget : form->findChildren<QWidget*>()) {
            states << widget->objectName() + (widget->isEnabled() ? "+" : "-");
        }
        return states;
    };
    const QStringList before = enabledStates();
    dialog.answer = kDialogNo;
    Control<QPushButton>("sbClose")->click();
    // ASSERT rather than EXPECT, as the lines below index the first entry and would read past the
    // end of an empty list.
    ASSERT_EQ(dialog.shown.size(), 1U);
    EXPECT_EQ(dialog.shown[0].kind, DialogKind::Confirmation);
    EXPECT_EQ(dialog.shown[0].title, QStringLiteral("Confirm"));
    EXPECT_EQ(dialog.shown[0].text, QStringLiteral("Are you sure?"));
    EXPECT_EQ(dialog.shown[0].buttons,
              (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No")}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(enabledStates(), before);
    EXPECT_EQ(MessageBar(), QStringLiteral("   "));

    dialog.answer = kDialogYes;
    Control<QPushButton>("sbClose")->click();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowTest, CloseBoxClosesWithoutAsking) {
    Create();
    form->show();
    // close() returns true only if the window accepted the close event. The question belongs to
    // the sbClose button, so this path must record no dialog.
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(dialog.shown.empty());
}

TEST_F(WindowTest, PortBoxListsLinkedPortsSortedWithTheirDevices) {
    Pty com3, com10;
    links.Link("COM10", com10.SlavePath());
    // Three links give two entries: com4, in lower case and aimed at the same terminal as COM3,
    // gets none of its own. The links are made out of order, and COM10 would come before COM3 if
    // the names were sorted as plain text.
    links.Link("com4", com3.SlavePath());
    links.Link("COM3", com3.SlavePath());
    Create();
    auto* box = Control<QComboBox>("Comport_select");
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), QStringLiteral("COM03"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("COM10"));
    // The link is what is opened; the tooltip names what it stands for and the link.
    for (const auto& [index, port, pty] : {std::tuple{0, 3, &com3}, std::tuple{1, 10, &com10}}) {
        const QString device = QString::fromStdString(ComPortDevice(port));
        // The link's name has no padding while the box pads to two digits: port 3 is shown as
        // COM03 but opened through a path ending in /COM3.
        EXPECT_TRUE(device.endsWith(QStringLiteral("/COM") + QString::number(port)));
        EXPECT_EQ(box->itemData(index, Qt::ToolTipRole).toString(),
                  box->itemText(index) + QStringLiteral(" = ") +
                      QString::fromStdString(std::filesystem::canonical(pty->SlavePath())) +
                      QStringLiteral("\nthrough ") + device);
    }
    EXPECT_EQ(box->toolTip(), QStringLiteral("Com Port selcet"));

    // Nothing is chosen in advance, even though ports are listed; port 0 stands for no choice.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(form->SelectedPort(), 0);
    struct Choice {
        int index;
        const char* typed;
        int port;
    };
    // The rows run in order on one box, so each starts from the state the last one left. Typed
    // text counts only when it equals an entry in full: COM1 is a mere prefix of COM10 and gives
    // 0, while COM10 typed out gives 10. The index -1 in the typed rows only shows up in the
    // failure message.
    const Choice kChoices[] = {{1, nullptr, 10}, {0, nullptr, 3},   {0, nullptr, 3},
                               {-1, "COM1", 0},  {-1, "COM10", 10}, {-1, "", 0}};
    for (const Choice& choice : kChoices) {
        if (choice.typed == nullptr) {
            box->setCurrentIndex(choice.index);
        } else {
            box->setEditText(QString::fromLatin1(choice.typed));
        }
        EXPECT_EQ(form->SelectedPort(), choice.port)
            << choice.index << " " << (choice.typed ? choice.typed : "");
    }
}

// Adapters come and go while the tool runs: the list is read again each time it drops down,
// and only then, and the chosen port stays chosen while it is there.
TEST_F(WindowTest, PortBoxReadsThePortsAgainWhenItDropsDown) {
    Pty first, second;
    links.Link("COM5", first.SlavePath());
    int listings = 0;
    const PortLister lister = links.Lister();
    // Wraps the real lister in a counter, which tells a fresh reading of the ports from a reuse of
    // the old list.
    Create([&] {
        ++listings;
        return lister();
    });
    form->show();
    auto* box = Control<QComboBox>("Comport_select");
    box->setCurrentIndex(0);
    ASSERT_EQ(form->SelectedPort(), 5);
    // The one listing comes from building the form; showing it and choosing an entry have added
    // none.
    EXPECT_EQ(listings, 1);

    const auto dropDown = [&] {
        // Opening the popup is what makes the box read the ports; it is hidden again so that the
        // next call starts from a closed box.
        box->showPopup();
        box->hidePopup();
    };
    // COM2 sorts ahead of COM5, so the chosen entry moves from index 0 to index 1. A box that kept
    // the index instead of the port would now select port 2.
    links.Link("COM2", second.SlavePath());
    dropDown();
    EXPECT_EQ(listings, 2);
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), QStringLiteral("COM02"));
    EXPECT_EQ(box->currentText(), QStringLiteral("COM05"));
    EXPECT_EQ(form->SelectedPort(), 5) << "the chosen port moved down one place";
    // The new listing also has to reach the lookup used for opening a port, not just the entries
    // in the box.
    EXPECT_EQ(ComPortDevice(2), links.Path("COM2"));

    links.Unlink("COM5");
    dropDown();
    EXPECT_EQ(box->count(), 1);
    // The remaining entry COM02 must not slide into the choice when the chosen one goes; the user
    // has to pick again.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(form->SelectedPort(), 0) << "an unplugged port is no longer chosen";
    EXPECT_EQ(ComPortDevice(5), "");

    box->setCurrentIndex(0);
    EXPECT_EQ(form->SelectedPort(), 2);
    // One listing at construction and one for each of the two drop-downs make three.
    EXPECT_EQ(listings, 3) << "choosing an entry reads nothing";
}

// A machine whose adapters come and go under a fake sysfs tree: ttyUSB0 and ttyUSB1 numbered
// COM01 and COM02 by the kernel's part of the list, and the user's link COM5 to a pseudo-terminal.
class ChosenPortTest : public ::testing::Test {
  public:
    // The members are public because the case table's lambdas change the tree from outside the
    // class. The tree has to be complete before the form is made, since the form lists the ports
    // as it is built.
    ChosenPortTest() {
        TestApplication();
        root_ = zelk::testing::MakeFakeDiscoveryTree("zelk-app-chosen", roots_);
        PlugAdapter("ttyUSB0", "A50285BI");
        PlugAdapter("ttyUSB1", "FT9X2K7C");
        Link("COM5", first.SlavePath());
        // The lambda holds its own copy of the roots, so the lister does not depend on the fixture
        // member.
        form = std::make_unique<TMainForm>([roots = roots_] { return ListSystemPorts(roots); },
                                           &dialog);
        form->show();
    }
    ~ChosenPortTest() override {
        // The form goes first, as its lister reads the tree, then the port is closed, and only
        // then are the directories removed.
        form.reset();
        CloseComPort();
        std::filesystem::remove_all(root_);
    }

    // A USB adapter's tty, its label carrying `serial`.
    void PlugAdapter(const std::string& tty, const std::string& serial) {
        namespace fs = std::filesystem;
        // All that belongs to one adapter sits under this directory, so unplugging can remove it
        // in one call.
        const fs::path usb = root_ / "sys/devices/usb1" / tty;
        // Vendor, maker and product are the same for every adapter made here, so the serial number
        // alone tells two of them apart.
        zelk::testing::WriteAttribute(usb / "idVendor", "0403");
        zelk::testing::WriteAttribute(usb / "manufacturer", "FTDI");
        zelk::testing::WriteAttribute(usb / "product", "FT232R USB UART");
        zelk::testing::WriteAttribute(usb / "serial", serial);
        const fs::path entry = usb / "interface/tty" / tty;
        fs::create_directories(entry);
        // Follows the shape of sysfs: the class entry links to the tty directory, whose `device`
        // link leads to the interface, and the USB attributes lie one level above that.
        fs::create_directory_symlink(usb / "interface", entry / "device");
        fs::create_directory_symlink(entry, root_ / "sys/class/tty" / tty);
        // An empty ordinary file takes the place of the device node. That is enough to be listed,
        // but it is no terminal to open.
        zelk::testing::WriteAttribute(root_ / "dev" / tty, "");
    }
    void UnplugAdapter(const std::string& tty) {
        std::filesystem::remove_all(root_ / "sys/devices/usb1" / tty);
        // The class entry is a link outside the removed directory, so it has to be deleted
        // separately or it would be left dangling.
        std::filesystem::remove(root_ / "sys/class/tty" / tty);
        std::filesystem::remove(root_ / "dev" / tty);
    }
    void Link(const std::string& name, const std::string& target) {
        // create_symlink fails when the name exists, while removing a missing name does nothing,
        // so the same call both makes a link and moves it to a new target.
        std::filesystem::remove(root_ / "links" / name);
        std::filesystem::create_symlink(target, root_ / "links" / name);
    }

    // `first` is behind COM5 from the start; `second` is the spare that a case moves the link to.
    Pty first, second;
    std::filesystem::path root_;
    DiscoveryRoots roots_;
    RecordingDialog dialog;
    std::unique_ptr<TMainForm> form;
};

// `chosen` is the caption as the box shows it, with two digits. `name` also becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct ChosenPortCase {
    const char* name;
    const char* chosen;
    std::function<void(ChosenPortTest&)> change;
    bool kept;  // still chosen once the box has dropped down again
};

// GoogleTest finds this by its name and signature and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ChosenPortCase& c, std::ostream* out) {
    *out << c.name;
}

class ChosenPort : public ChosenPortTest, public ::testing::WithParamInterface<ChosenPortCase> {};

// A choice is the device behind the number, not the number: one that another device took over
// is no longer chosen, as if it had been unplugged.
TEST_P(ChosenPort, StaysChosenOnlyWhileItsNumberNamesTheSameDevice) {
    const ChosenPortCase& c = GetParam();
    auto* box = FindControl<QComboBox>(*form, QStringLiteral("Comport_select"));
    box->setCurrentIndex(box->findText(QString::fromLatin1(c.chosen)));
    const int chosen = form->SelectedPort();
    // Guards the setup: a caption missing from the list gives index -1 and port 0, and the case
    // would then prove nothing.
    ASSERT_NE(chosen, 0);
    // The change is made while the box is closed, so the form can only learn of it from the
    // drop-down that follows.
    c.change(*this);
    box->showPopup();
    box->hidePopup();
    if (c.kept) {
        EXPECT_EQ(form->SelectedPort(), chosen);
        EXPECT_EQ(box->currentText(), QString::fromLatin1(c.chosen));
    } else {
        EXPECT_EQ(form->SelectedPort(), 0);
        EXPECT_EQ(box->currentIndex(), -1);
    }
}

// The chosen caption is still in the list after each of these changes, so its presence alone
// cannot decide the outcome. With ttyUSB0 gone, for instance, ttyUSB1 moves up from COM02 to
// COM01, and the choice must lapse. For COM05 the user's link is what was chosen, so a new target
// behind it keeps the choice.
INSTANTIATE_TEST_SUITE_P(
    Window, ChosenPort,
    ::testing::Values(
        ChosenPortCase{"AnotherAdapterMovedIntoItsNumber", "COM01",
                       [](ChosenPortTest& test) { test.UnplugAdapter("ttyUSB0"); }, false},
        ChosenPortCase{"AnotherAdapterUnderTheSameKernelName", "COM01",
                       [](ChosenPortTest& test) {
                           test.UnplugAdapter("ttyUSB0");
                           // The kernel name and the number come back unchanged; only the serial
                           // number differs from the A50285BI that was chosen.
                           test.PlugAdapter("ttyUSB0", "AB0JQ4RT");
                       },
                       false},
        ChosenPortCase{"OthersUnpluggedAfterIt", "COM01",
                       [](ChosenPortTest& test) { test.UnplugAdapter("ttyUSB1"); }, true},
        ChosenPortCase{"TheSameAdapterReplugged", "COM01",
                       [](ChosenPortTest& test) {
                           test.UnplugAdapter("ttyUSB0");
                           // The same serial number returns before the next drop-down, so the form
                           // never sees a list without it.
                           test.PlugAdapter("ttyUSB0", "A50285BI");
                       },
                       true},
        ChosenPortCase{"ALinkFollowedToItsNewTarget", "COM05",
                       [](ChosenPortTest& test) { test.Link("COM5", test.second.SlavePath()); },
                       true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(WindowTest, PortToolTipDescribesTheAdapterAndWarnsWhenTheAccountLacksAccess) {
    // A port filled in by hand yields every line of the tooltip with no adapter present and
    // whatever rights the account running the test has.
    SystemPort port;
    port.name = "COM3";
    port.device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    port.resolved = "/dev/ttyUSB0";
    port.accessible = false;
    port.usb = UsbDetails{"FTDI", "FT232R USB UART", "A50285BI"};
    // The port is captured by value, as the form keeps the lister beyond this test body, where
    // `port` is a local.
    Create([port] { return std::vector<SystemPort>{port}; });
    EXPECT_EQ(
        Control<QComboBox>("Comport_select")->itemData(0, Qt::ToolTipRole).toString(),
        QStringLiteral("COM03 = /dev/ttyUSB0\n"
                       "through /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                       "FTDI, FT232R USB UART, serial number A50285BI\n"
                       "Your account cannot read and write this port: add it to the dialout "
                       "group and log in again"));
}

// The dialog keeps its one text and carries the reason in its details, for a technician with no
// terminal; standard error says it too, for the one at the terminal.
TEST_F(WindowTest, FailedOpenTellsWhyInTheDialogAndOnStandardError) {
    Pty com3;
    links.Link("COM3", com3.SlavePath());
    Create();
    Control<QComboBox>("Comport_select")->setCurrentIndex(0);
    // The terminal has to be held before the click, so that the attempt to open it finds it taken.
    ASSERT_TRUE(com3.Hold());
    ::testing::internal::CaptureStderr();
    // Capturing starts just before this click and ends just after it, so the text compared below
    // comes from the failed open alone.
    Control<QRadioButton>("rbComOpen")->click();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 looks only at the start of the text, and a result of 0 means it begins
    // that way. What follows the reason is left open.
    EXPECT_EQ(printed.rfind("zelk-qrt-master: cannot open COM03 (" + links.Path("COM3") +
                                "): held by another program",
                            0),
              0U)
        << printed;
    EXPECT_EQ(printed.back(), '\n');
    ASSERT_EQ(dialog.shown.size(), 1U);
    EXPECT_EQ(dialog.shown[0].text, QStringLiteral("Com. Port Error.. Try again!!"));
    // Both places must carry the same words: standard error only adds the program's name in front
    // and a line end.
    EXPECT_EQ("zelk-qrt-master: " + dialog.shown[0].details.toStdString() + "\n", printed);
}

TEST_F(WindowTest, PortBoxTypedIntoByKeyboardChoosesNoPort) {
    Pty com3;
    links.Link("COM3", com3.SlavePath());
    Create();
    form->show();
    auto* box = Control<QComboBox>("Comport_select");
    box->setCurrentIndex(0);
    ASSERT_EQ(form->SelectedPort(), 3);
    box->setFocus();
    // The edit leaves a text that matches no entry, so the choice lapses although COM03 is still
    // in the list.
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(form->SelectedPort(), 0);
}

TEST_F(WindowTest, EmptyLinksGiveAnEmptyBox) {
    Create();
    EXPECT_EQ(Control<QComboBox>("Comport_select")->count(), 0);
    EXPECT_EQ(form->SelectedPort(), 0);
}

TEST_F(WindowTest, ConsoleReachesTheFieldsInTheirOrder) {
    Create();
    for (std::size_t index = 0; index < kOctetFieldCount; ++index) {
        EXPECT_EQ(form->OctetField(index)->objectName(), QString::fromLatin1(kOctetNames[index]));
        // Each field receives its own index as text, so two swapped fields would show up: Mask0 is
        // the fifth name and must read 4, and the last one, sDNS3, must read 19.
        form->SetOctetText(index, std::to_string(index));
    }
    EXPECT_EQ(Control<QLineEdit>("Mask0")->text(), QStringLiteral("4"));
    EXPECT_EQ(form->OctetText(19), "19");
    form->SetMacText(0, "00");
    EXPECT_EQ(Control<QLineEdit>("MAC0")->text(), QStringLiteral("00"));
    // Read-only applies to the user's typing; the form's own SetMacText still writes the field, as
    // just shown.
    EXPECT_TRUE(Control<QLineEdit>("MAC0")->isReadOnly());
    EXPECT_FALSE(form->QrtChecked());
    EXPECT_FALSE(form->PdpSideSelected());
}

TEST_F(WindowTest, LogOverItsLimitStartsAfresh) {
    Create();
    // Fills the log to exactly the limit, which is still allowed: all the lines must be there.
    for (std::size_t line = 0; line < kMemoLineLimit; ++line) AppendLogLine(form->RxLog(), "03 ");
    EXPECT_EQ(Control<QPlainTextEdit>("mRead")->blockCount(), static_cast<int>(kMemoLineLimit));
    AppendLogLine(form->RxLog(), "03 ");
    // The line that goes over the limit empties the log and is not kept itself, so the count is 0
    // and not 1.
    EXPECT_EQ(form->RxLog().LineCount(), 0U);
    EXPECT_EQ(Control<QPlainTextEdit>("mRead")->toPlainText(), QString());
}

TEST_F(WindowTest, EveryControlHasAnAccessibleName) {
    Create();
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        // findChildren also returns the parts that Qt builds inside its own widgets, which have no
        // name or one starting with qt_.
        if (widget->objectName().isEmpty() || widget->objectName().startsWith("qt_")) continue;
        QString caption;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) caption = button->text();
        if (auto* box = qobject_cast<QGroupBox*>(widget)) caption = box->title();
        if (auto* label = qobject_cast<QLabel*>(widget)) caption = label->text();
        // The rule for a name is the visible caption where there is one, and the object name
        // otherwise.
        const QString expected = caption.isEmpty() ? widget->objectName() : caption;
        // These two follow other rules: the bar is named after its current text, tested above, and
        // pMessage has a fixed name checked after the loop.
        if (widget->objectName() == "pMsgBar" || widget->objectName() == "pMessage") continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), expected)
            << widget->objectName().toStdString();
    }
    EXPECT_EQ(Control("pMessage")->accessibleName(), QStringLiteral("MESSAGE"));
}

TEST_F(WindowTest, KeyboardSkipsSpeedButtonsAndWalksTheFieldsInOrder) {
    Create();
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        // With NoFocus neither Tab nor a mouse click moves the focus to the button, so the field
        // being edited keeps it.
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->objectName().toStdString();
    }
    QWidget* next = form->OctetField(0);
    for (const char* name : kOctetNames) {
        EXPECT_EQ(next->objectName(), QString::fromLatin1(name));
        // The chain is followed one widget at a time with nothing skipped, so the twenty fields
        // must be direct neighbours. After twenty steps from IP0 the next one has to be MAC0.
        next = next->nextInFocusChain();
    }
    EXPECT_EQ(next->objectName(), QStringLiteral("MAC0"));
}

TEST_F(WindowTest, LayoutMatchesTheWindowTable) {
    Create();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("ZELK / QRT(for TKS-7310) Master v1.0"));
    EXPECT_EQ(form->size(), QSize(630, 441));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    struct Placement {
        const char* name;
        QRect geometry;
    };
    // Each position is relative to the widget's parent, not to the window, so two rows can only be
    // compared when they share a parent.
    const Placement kPlacements[] = {
        {"Panel1", {0, 0, 630, 26}},       {"Brenlo", {10, 4, 52, 20}},
        {"sbClose", {549, 4, 79, 20}},     {"Comport_select", {13, 31, 62, 22}},
        {"chQRT", {215, 13, 157, 17}},     {"endTEST", {8, 105, 120, 74}},
        {"defaultIP", {116, 46, 110, 25}}, {"tRead", {72, 30, 170, 81}},
        {"sDNS3", {201, 220, 41, 22}},     {"MAC5", {214, 246, 28, 22}},
        {"mRead", {314, 39, 304, 65}},     {"pMsgBar", {88, 0, 542, 20}},
    };
    for (const Placement& placement : kPlacements) {
        EXPECT_EQ(Control(placement.name)->geometry(), placement.geometry) << placement.name;
    }
    EXPECT_EQ(Control<QPushButton>("defaultIP")->text(), QStringLiteral("Set Default TCP/IP "));
    EXPECT_EQ(Control("sbClear")->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(Control("checkLED")->cursor().shape(), Qt::ArrowCursor);
    // QFont reports the family that was asked for, not the one found to replace it, so this holds
    // even where the font is not installed.
    EXPECT_EQ(Control("oRead")->font().family(), QStringLiteral("Liberation Sans Narrow"));
    // The size must be set in pixels: pixelSize() gives -1 for a font whose size was set in
    // points.
    EXPECT_EQ(Control("IP0")->font().pixelSize(), 11);
}

}  // namespace
}  // namespace zelk::app::test
