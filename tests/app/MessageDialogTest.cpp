// The on-screen message dialog, answered through its real buttons and keys, and the application's
// error box for an error that escapes a handler.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "TestSupport.h"
#include "app/MainForm.h"

namespace zelk::app::test {
namespace {

// Tests the real QtMessageDialog by answering it from a timer, because Show returns only after the
// box is closed. The timer copies what the box displays into a Seen before answering, and the test
// compares that copy afterwards. The remaining tests put a recording dialog in the application's
// place for errors and let exceptions escape from a click handler, from start-up and from an
// event. The application object is shared between tests, so the fixture installs its recorder on
// the way in and takes it out again on the way out.
struct Seen {
    QString title;
    QString text;
    QString details;
    QStringList buttons;
    QString defaultButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Shows the real dialog and, once it is up, lets `answer` close it.
int ShowAndAnswer(DialogKind kind, const QString& text, std::function<void(QMessageBox&)> answer,
                  Seen& seen, const QString& details = QString()) {
    auto* poll = new QTimer;
    // The captured references point into this call's frame, which stays alive because Show blocks
    // until the box is answered.
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box is not up yet; the timer simply tries again 5 ms later.
        if (box == nullptr) return;
        // Stopped before the answer is given, since a simulated key can run the event loop and
        // would let the timer fire a second time.
        poll->stop();
        // The timer is still inside its own signal here, so its deletion has to wait for the event
        // loop.
        poll->deleteLater();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.details = box->detailedText();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        answer(*box);
    });
    // Has to start before Show, which does not return until the timer's handler has closed the
    // box.
    poll->start(5);
    QtMessageDialog dialog;
    return dialog.Show(kind, text, details);
}

struct Case {
    const char* name;
    DialogKind kind;
    std::function<void(QMessageBox&)> answer;
    int result;
};

void PrintTo(const Case& test, std::ostream* out) {
    *out << test.name;
}

void Press(QMessageBox& box, const char* caption) {
    for (QAbstractButton* button : box.buttons()) {
        // Captions are compared with their ampersand, as in "&Yes". If none matches, nothing is
        // clicked and the box stays open, so Show would not return.
        if (button->text() == QLatin1String(caption)) button->click();
    }
}

class RealDialog : public ::testing::TestWithParam<Case> {
  protected:
    RealDialog() { TestApplication(); }
};

TEST_P(RealDialog, ShowsItsKindAndAnswersSixOrSeven) {
    const Case& test = GetParam();
    Seen seen;
    EXPECT_EQ(ShowAndAnswer(test.kind, QStringLiteral("Are you sure?"), test.answer, seen),
              test.result);
    EXPECT_EQ(seen.title, DialogTitle(test.kind));
    EXPECT_EQ(seen.text, QStringLiteral("Are you sure?"));
    EXPECT_EQ(seen.details, QString());
    // The same number of buttons and every expected caption among them make the sets equal. The
    // order is left out, as Qt arranges the buttons to suit the platform.
    EXPECT_EQ(QStringList(seen.buttons).size(), DialogButtons(test.kind).size());
    for (const QString& caption : DialogButtons(test.kind))
        EXPECT_TRUE(seen.buttons.contains(caption));
    // Yes is the default for every kind, which is why Enter answers a confirmation with Yes.
    EXPECT_EQ(seen.defaultButton, QStringLiteral("&Yes"));
    const QMessageBox::Icon icons[] = {QMessageBox::Critical, QMessageBox::Information,
                                       QMessageBox::Question};
    // The kind's numeric value picks the icon, so a new or reordered DialogKind needs the same
    // change in the array above.
    EXPECT_EQ(seen.icon, icons[static_cast<int>(test.kind)]);
}

// Enter confirms, but dismissing a confirmation by Escape or the close box counts as No, so
// closing it never agrees to anything.
const Case kCases[] = {
    {"ConfirmYes", DialogKind::Confirmation, [](QMessageBox& box) { Press(box, "&Yes"); },
     kDialogYes},
    {"ConfirmNo", DialogKind::Confirmation, [](QMessageBox& box) { Press(box, "&No"); }, kDialogNo},
    {"ConfirmEnterIsYes", DialogKind::Confirmation,
     [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, kDialogYes},
    {"ConfirmEscapeIsNo", DialogKind::Confirmation,
     [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, kDialogNo},
    {"ConfirmCloseBoxIsNo", DialogKind::Confirmation, [](QMessageBox& box) { box.close(); },
     kDialogNo},
    {"ErrorYes", DialogKind::Error, [](QMessageBox& box) { Press(box, "&Yes"); }, kDialogYes},
    {"InformationYes", DialogKind::Information, [](QMessageBox& box) { Press(box, "&Yes"); },
     kDialogYes},
};

INSTANTIATE_TEST_SUITE_P(Dialog, RealDialog, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The reason behind a fixed text rides in the details; the text and its one answer, also by
// Escape, stay as they are.
TEST(RealDialogDetails, CarryTheReasonBesideTheText) {
    // There is no fixture here, so the application is set up by hand; Qt needs it before any
    // widget is made.
    TestApplication();
    const QString reason = QStringLiteral("cannot open COM03 (/dev/ttyUSB0): permission denied");
    for (const auto& [name, answer] :
         {std::pair{"Yes", std::function<void(QMessageBox&)>(
                               [](QMessageBox& box) { Press(box, "&Yes"); })},
          std::pair{"Escape", std::function<void(QMessageBox&)>([](QMessageBox& box) {
                        QTest::keyClick(&box, Qt::Key_Escape);
                    })}}) {
        Seen seen;
        EXPECT_EQ(ShowAndAnswer(DialogKind::Error, QStringLiteral("Com. Port Error.. Try again!!"),
                                answer, seen, reason),
                  kDialogYes)
            << name;
        EXPECT_EQ(seen.text, QStringLiteral("Com. Port Error.. Try again!!"));
        EXPECT_EQ(seen.details, reason);
        // The one answer, beside the toolkit's own button that shows the details.
        EXPECT_EQ(seen.buttons.count(QStringLiteral("&Yes")), 1);
        // Details bring in a second button that answers nothing, so the count is two although
        // there is only one answer.
        EXPECT_EQ(seen.buttons.size(), 2);
    }
}

class ApplicationErrorBox : public ::testing::Test {
  protected:
    // The form uses both `links` and `errors`, so it is declared after them. One recorder serves
    // the window and the application, so a count of one covers both.
    ApplicationErrorBox() : form(links.Lister(), &errors) {
        application.SetErrorDialog(&errors);
        form.show();
    }
    // The application outlives this fixture and would otherwise keep a pointer to the destroyed
    // recorder.
    ~ApplicationErrorBox() override { application.SetErrorDialog(nullptr); }

    void ExpectOneErrorBox(const QString& message) {
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_EQ(errors.shown.size(), 1U);
        EXPECT_EQ(errors.shown[0].kind, DialogKind::Error);
        EXPECT_EQ(errors.shown[0].title, QStringLiteral("Error"));
        EXPECT_EQ(errors.shown[0].text, message);
        EXPECT_TRUE(form.isVisible());
    }

    ZelkApplication& application = TestApplication();
    RecordingDialog errors;
    PortLinks links;
    TMainForm form;
};

TEST_F(ApplicationErrorBox, ShowsTheMessageOfAnErrorThatEscapesAClickHandler) {
    // Being declared later than the form, the button is destroyed first and takes itself off its
    // parent, so the form does not delete it again.
    QPushButton failing(QStringLiteral("fail"), &form);
    QObject::connect(&failing, &QPushButton::clicked, [] {
        // RunHandler meets the exception inside the slot, before it could pass through Qt's signal
        // code.
        RunHandler([] { throw std::runtime_error("Access violation at address 0"); });
    });
    // A child added to a window already on show stays hidden until it is shown itself.
    failing.show();
    QTest::mouseClick(&failing, Qt::LeftButton);
    ExpectOneErrorBox(QStringLiteral("Access violation at address 0"));
    // The program goes on: the window still answers its buttons.
    form.ShowStatus(QStringLiteral("x"));
    form.findChild<QPushButton*>(QStringLiteral("sbClear"))->click();
    EXPECT_EQ(errors.shown.size(), 1U);
}

// A window that cannot be made is reported in the error box, and the program ends with a failure
// status; a window that can runs until the application ends, with its status.
TEST_F(ApplicationErrorBox, StartUpReportsAWindowThatCannotBeMadeAndFails) {
    // The factory throws before there is a window, so the call has to come back with a failure
    // rather than wait in an event loop that nothing would end.
    const int status = RunMainWindow(application, []() -> std::unique_ptr<QWidget> {
        throw std::runtime_error("Cannot load the logo");
    });
    EXPECT_NE(status, 0) << "a start-up that failed must not look like a clean end";
    ExpectOneErrorBox(QStringLiteral("Cannot load the logo"));

    // Queued beforehand, so that it runs once the loop has started; exit() called before the loop
    // runs has no effect. The 3 must come back unchanged as the status.
    QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(RunMainWindow(application, [] { return std::make_unique<QWidget>(); }), 3);
    EXPECT_EQ(errors.shown.size(), 1U);
}

// An event whose handling fails outside the program's own handlers meets the application's net.
class FailingReceiver final : public QObject {
  public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("Out of memory");
        return QObject::event(event);
    }
};

TEST_F(ApplicationErrorBox, CatchesWhatEscapesAnyEventHandler) {
    FailingReceiver receiver;
    QEvent event(QEvent::User);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    // The caught error makes the event count as not handled, hence false.
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &event));
    ExpectOneErrorBox(QStringLiteral("Out of memory"));
}

}  // namespace
}  // namespace zelk::app::test
