// The operator's window as a person uses it: set up from its form, run against simulated modules
// on pseudo-terminals through the station's own fixture loop, stopped, and its store lost.
// The window is driven in-process by the object and accessible names a script would use.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "FixtureTile.h"
#include "LineView.h"
#include "OperatorSettings.h"
#include "OperatorTestSupport.h"
#include "OperatorWindow.h"
#include "RecordsCommand.h"
#include "serial/PortDiscovery.h"
#include "station/StationTestSupport.h"
#ifdef ZELK_TEST_POSTGRES
#include "records/PostgresServer.h"
#include "records/TcpRelay.h"
#endif

namespace zelk::operator_ {
namespace {

namespace fs = std::filesystem;
using station::test::Rack;

QApplication& Application() {
    return test::TestApplication();
}

// Runs the window's events until `done`, for at most `ms`.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

const FixtureTile* Tile(const OperatorWindow& window, const QString& port) {
    for (const auto* tile : window.findChildren<FixtureTile*>(QStringLiteral("fixtureTile")))
        if (tile->accessibleName() == port) return tile;
    return nullptr;
}

std::string Label(const OperatorWindow& window, const char* port, const char* name) {
    const FixtureTile* tile = Tile(window, QString::fromLatin1(port));
    if (!tile) return "(no tile)";
    return tile->findChild<QLabel*>(QString::fromLatin1(name))->text().toStdString();
}

QPushButton* Button(const QWidget& parent, const char* text) {
    for (auto* button : parent.findChildren<QPushButton*>())
        if (button->text() == QString::fromLatin1(text) && button->isVisible()) return button;
    return nullptr;
}

std::string Records(const std::string& db, const std::string& mac = {}) {
    std::vector<const char*> argv{"records", "--db", db.c_str()};
    if (!mac.empty()) {
        argv.push_back("--mac");
        argv.push_back(mac.c_str());
    }
    std::ostringstream out, err;
    station::RunRecordsCommand(static_cast<int>(argv.size()), argv.data(), out, err);
    return out.str() + err.str();
}

// A rack of simulated fixtures that the window lists as COM ports, and a settings folder of the
// test's own.
class OperatorWindowTest : public ::testing::Test {
  protected:
    explicit OperatorWindowTest(int fixtures = 2, std::uint32_t ledMs = 20)
        : rack_(fixtures, ledMs) {
        Application();
        ::setenv("ZELK_QRT_PORTS", rack_.ports.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (rack_.root / "config").c_str(), 1);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString((rack_.root / "config").string()));
        db_ = (rack_.root / "records.sqlite").string();
    }
    ~OperatorWindowTest() override { ::unsetenv("ZELK_QRT_PORTS"); }

    fs::path Plan(const std::string& steps) {
        return rack_.Write("plan.toml", "name = \"QRT final\"\nkind = \"qrt\"\nsteps = [" + steps +
                                            "]\n[expect]\nversion = [\"10AB0001\"]\n");
    }

#ifdef ZELK_TEST_POSTGRES
    // One fixture, COM01, on a plan of `steps`, recording into `server` through `path`.
    LineSetup RelayedSetup(const std::string& steps, const testing::PostgresServer& server,
                           const testing::TcpRelay& path) {
        LineSetup setup;
        setup.plan = QString::fromStdString(Plan(steps).string());
        setup.fixtures = {station::FixtureName{1, "COM01", {}}};
        setup.db = QString::fromStdString(testing::RelayedUrl(server.Password(), path));
        return setup;
    }
#endif

    // Waits for a tile's verdict to begin with `start`.
    bool WaitForVerdict(const OperatorWindow& window, const char* port, const std::string& start,
                        int ms = 20000) {
        const bool seen =
            WaitFor([&] { return Label(window, port, "verdict").rfind(start, 0) == 0; }, ms);
        if (!seen) ADD_FAILURE() << port << " says \"" << Label(window, port, "verdict") << '"';
        return seen;
    }

    Rack rack_;
    std::string db_;
};

TEST_F(OperatorWindowTest, FromTheSetUpViewAPassAFailASwapAndTheRecords) {
    // COM02's module has the wrong firmware.
    rack_.modules[1]->module.Update([](sim::SimulatorSettings& s) { s.values.version[7] = 9; });
    LineSetup setup;
    setup.plan = QString::fromStdString(Plan("\"mac\", \"version\"").string());
    setup.db = QString::fromStdString(db_);
    setup.station = QStringLiteral("L1");
    setup.operatorName = QStringLiteral("ana");
    OperatorWindow window(ListMachinePorts, setup, false);
    window.show();

    QPushButton* start = Button(window, "Start");
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isEnabled()) << "no fixture ticked yet";
    auto* ports = window.findChild<QListWidget*>(QStringLiteral("fixturePorts"));
    ASSERT_NE(ports, nullptr);
    for (const char* name : {"COM01", "COM02"}) {
        const auto found = ports->findItems(QString::fromLatin1(name), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name;
        EXPECT_TRUE(found.front()->toolTip().startsWith(QString::fromLatin1(name) + " = "));
        found.front()->setCheckState(Qt::Checked);
    }
    ASSERT_TRUE(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.Line() != nullptr; }));

    ASSERT_TRUE(WaitForVerdict(window, "COM01", "PASS"));
    ASSERT_TRUE(WaitForVerdict(window, "COM02", "FAIL version: "));
    EXPECT_EQ(Label(window, "COM01", "mac"), "00:1A:2B:3C:4D:01");
    EXPECT_EQ(Label(window, "COM01", "presence"), "");
    const auto count = [&](const char* name) {
        return window.findChild<QLabel*>(QString::fromLatin1(name))->text().toStdString();
    };
    EXPECT_EQ(count("passedCount"), "1");
    EXPECT_EQ(count("failedCount"), "1");
    EXPECT_EQ(count("firstPassYield"), "50.0 %");
    EXPECT_EQ(count("unitsPerHour"), "–");

    // The unit is taken out: the verdict stays, marked removed; the next one gets its own.
    rack_.modules[0]->Fault("silent");
    ASSERT_TRUE(WaitFor([&] { return Label(window, "COM01", "presence") == "removed"; }));
    EXPECT_EQ(Label(window, "COM01", "verdict"), "PASS");
    rack_.modules[0]->module.Update([](sim::SimulatorSettings& s) {
        s.values.mac[5] = 0x21;
        s.faults = {};
    });
    ASSERT_TRUE(WaitFor([&] { return Label(window, "COM01", "mac") == "00:1A:2B:3C:4D:21"; }));
    EXPECT_EQ(Label(window, "COM01", "verdict"), "PASS");
    EXPECT_EQ(Label(window, "COM01", "presence"), "");
    EXPECT_EQ(count("passedCount"), "2");

    // "Retest": the same module again, a run of its own.
    const FixtureTile* first = Tile(window, QStringLiteral("COM01"));
    QPushButton* retest = first->findChild<QPushButton*>(QStringLiteral("retest"));
    ASSERT_TRUE(WaitFor([&] { return retest->isEnabled(); }));
    QTest::mouseClick(retest, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return count("passedCount") == "3"; })) << count("passedCount");
    EXPECT_EQ(Label(window, "COM01", "mac"), "00:1A:2B:3C:4D:21");
    // A unit retested still counts once in the yield, by its first run.
    EXPECT_EQ(count("firstPassYield"), "66.7 %");

    // The records of a MAC, searched as a scanner types it.
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("macSearch"));
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search, QStringLiteral("001a2b3c4d02"));
    QTest::keyClick(search, Qt::Key_Return);
    auto* records = window.findChild<QWidget*>(QStringLiteral("macRecords"));
    ASSERT_NE(records, nullptr);
    const auto shownText = [records] { return records->property("plainText").toString(); };
    ASSERT_TRUE(WaitFor([&] { return !shownText().startsWith(QStringLiteral("Reading")); }));
    const QString shown = shownText();
    EXPECT_TRUE(shown.contains(QStringLiteral("00:1A:2B:3C:4D:02"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("FAIL"))) << shown.toStdString();

    // The set-up is kept for the next start.
    const LineSetup saved = SavedSetup();
    EXPECT_EQ(saved.plan, setup.plan);
    ASSERT_EQ(saved.fixtures.size(), 2u);
    EXPECT_EQ(saved.fixtures[1].name, "COM02");
    EXPECT_EQ(saved.station, QStringLiteral("L1"));

    QPushButton* stop = Button(window, "Stop");
    ASSERT_NE(stop, nullptr);
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.Run()->Finished(); }));
}

class OperatorWindowStopTest : public OperatorWindowTest {
  protected:
    OperatorWindowStopTest() : OperatorWindowTest(1, 8000) {}
};

TEST_F(OperatorWindowStopTest, StopWithAUnitUnderWayAsksAndRecordsItAborted) {
    LineSetup setup;
    setup.plan = QString::fromStdString(Plan("\"mac\", \"led\"").string());
    setup.fixtures = {station::FixtureName{1, "COM01", {}}};
    setup.db = QString::fromStdString(db_);
    setup.station = QStringLiteral("L1");
    setup.operatorName = QStringLiteral("ana");
    OperatorWindow window(ListMachinePorts, setup, true);
    window.show();
    ASSERT_TRUE(WaitForVerdict(window, "COM01", "running led"));

    // Answered no: the line runs on.
    window.SetAnswerStopQuestions(false);
    QTest::mouseClick(Button(window, "Stop"), Qt::LeftButton);
    EXPECT_FALSE(window.Run()->StopRequested());
    // Closing asks too; answered yes, the window stays until the port is released.
    window.SetAnswerStopQuestions(true);
    window.close();
    EXPECT_TRUE(window.Run()->StopRequested());
    ASSERT_TRUE(WaitForVerdict(window, "COM01", "ABORTED led: ", 5000));
    ASSERT_TRUE(WaitFor([&] { return !window.isVisible(); }, 5000));
    EXPECT_NE(Records(db_).find("ABORTED"), std::string::npos) << Records(db_);
}

// Stopped, set up again and started again in the same window: a new line on the same fixture,
// its counts from the new Start, its unit tested and recorded anew.
TEST_F(OperatorWindowTest, StartsAgainAfterStopWithoutARestart) {
    LineSetup setup;
    setup.plan = QString::fromStdString(Plan("\"mac\", \"version\"").string());
    setup.fixtures = {station::FixtureName{1, "COM01", {}}};
    setup.db = QString::fromStdString(db_);
    setup.station = QStringLiteral("L1");
    setup.operatorName = QStringLiteral("ana");
    OperatorWindow window(ListMachinePorts, setup, true);
    window.show();
    ASSERT_TRUE(WaitForVerdict(window, "COM01", "PASS"));
    QTest::mouseClick(Button(window, "Stop"), Qt::LeftButton);
    QPushButton* again = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (again = Button(window, "Set up again")) != nullptr; }));
    EXPECT_EQ(Button(window, "Stop"), nullptr);
    EXPECT_TRUE(window.Run()->Finished());

    QTest::mouseClick(again, Qt::LeftButton);
    EXPECT_EQ(window.Line(), nullptr);
    EXPECT_EQ(window.Run(), nullptr);
    QPushButton* start = Button(window, "Start");
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->isEnabled()) << "the plan and the fixture kept";
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.Line() != nullptr; }));
    ASSERT_TRUE(WaitForVerdict(window, "COM01", "PASS"));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("passedCount"))->text(), "1");
    const std::string runs = Records(db_, "00:1A:2B:3C:4D:01");
    std::size_t passes = 0;
    for (std::size_t at = runs.find("PASS"); at != std::string::npos;
         at = runs.find("PASS", at + 1))
        ++passes;
    EXPECT_EQ(passes, 2u) << runs;

    QTest::mouseClick(Button(window, "Stop"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.Run()->Finished(); }));
}

#ifdef ZELK_TEST_POSTGRES
// The store's path goes silent (a relay whose backend died) while a unit runs: Stop still ends
// the line within 5 s, as Ctrl-C ends the terminal station, the aborted unit getting one short
// attempt to be recorded and its tile saying it was not.
TEST_F(OperatorWindowStopTest, StopEndsTheLineWithinFiveSecondsWhateverTheStoreDoes) {
    testing::PostgresServer server;
    testing::TcpRelay path(server.Folder() + "/.s.PGSQL.5432");
    LineSetup setup = RelayedSetup("\"mac\", \"led\"", server, path);
    setup.station = QStringLiteral("L1");
    setup.operatorName = QStringLiteral("ana");
    OperatorWindow window(ListMachinePorts, setup, true);
    window.show();
    ASSERT_TRUE(WaitForVerdict(window, "COM01", "running led"));

    path.Stall();
    // The marks' renewal, once a second, is then in flight when Stop comes.
    QTest::qWait(1500);
    window.SetAnswerStopQuestions(true);
    QElapsedTimer took;
    took.start();
    QTest::mouseClick(Button(window, "Stop"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.Run()->Finished(); }, 10000));
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_NE(Label(window, "COM01", "verdict").find("NOT RECORDED"), std::string::npos)
        << Label(window, "COM01", "verdict");
}

// A records search while the store's path is silent: the dialog says it is reading at once, the
// window goes on serving the line, and the search ends in the store's reason, not a frozen window.
TEST_F(OperatorWindowTest, ASearchOnASilentStoreLeavesTheWindowServing) {
    testing::PostgresServer server;
    testing::TcpRelay path(server.Folder() + "/.s.PGSQL.5432");
    const LineSetup setup = RelayedSetup("\"mac\"", server, path);
    OperatorWindow window(ListMachinePorts, setup, true);
    window.show();
    ASSERT_TRUE(WaitForVerdict(window, "COM01", "PASS"));

    path.Stall();
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("macSearch"));
    QTest::keyClicks(search, QStringLiteral("00:1A:2B:3C:4D:01"));
    QTest::keyClick(search, Qt::Key_Return);
    auto* records = window.findChild<QWidget*>(QStringLiteral("macRecords"));
    ASSERT_NE(records, nullptr);
    const auto shown = [records] { return records->property("plainText").toString(); };
    EXPECT_TRUE(shown().startsWith(QStringLiteral("Reading the runs of 00:1A:2B:3C:4D:01")))
        << shown().toStdString();
    ASSERT_TRUE(
        WaitFor([&] { return shown().contains(QStringLiteral("cannot be reached")); }, 40000))
        << shown().toStdString();
    window.SetAnswerStopQuestions(true);
    window.StopAndClose();
    ASSERT_TRUE(WaitFor([&] { return window.Run()->Finished(); }, 40000));
}

// Start while the store's path is silent: the window says it is opening the store and answers
// meanwhile; the line then starts and waits for the store as it would at any time.
TEST_F(OperatorWindowTest, AStartOnASilentStoreLeavesTheWindowAnswering) {
    testing::PostgresServer server;
    testing::TcpRelay path(server.Folder() + "/.s.PGSQL.5432");
    path.Stall();
    const LineSetup setup = RelayedSetup("\"mac\"", server, path);
    OperatorWindow window(ListMachinePorts, setup, false);
    window.show();
    QTest::mouseClick(Button(window, "Start"), Qt::LeftButton);
    EXPECT_EQ(window.Line(), nullptr);
    const QString said = window.statusBar()->currentMessage();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Opening the records store postgresql://zelk:***@")))
        << said.toStdString();
    ASSERT_TRUE(WaitFor([&] { return window.Line() != nullptr; }, 40000));
    EXPECT_TRUE(WaitFor([&] {
        return Label(window, "COM01", "verdict").find("records store unreachable") !=
               std::string::npos;
    })) << Label(window, "COM01", "verdict");
    window.SetAnswerStopQuestions(true);
    window.StopAndClose();
    ASSERT_TRUE(WaitFor([&] { return window.Run()->Finished(); }, 40000));
}
#endif

// Set up, started, searched and stopped with the keyboard alone.
TEST_F(OperatorWindowTest, WorksFromTheKeyboard) {
    LineSetup setup;
    setup.db = QString::fromStdString(db_);
    OperatorWindow window(ListMachinePorts, setup, false);
    window.show();
    QApplication::setActiveWindow(&window);
    auto* plan = window.findChild<QLineEdit*>(QStringLiteral("planPath"));
    plan->setFocus();
    QTest::keyClicks(plan, QString::fromStdString(Plan("\"mac\"").string()));
    QTest::keyClick(plan, Qt::Key_Tab);  // leaving the field checks the plan
    // Tab moves on to the port list, Space ticks the port under the cursor.
    const auto focused = [] { return QApplication::focusWidget(); };
    auto* ports = window.findChild<QListWidget*>(QStringLiteral("fixturePorts"));
    ASSERT_TRUE(WaitFor([&] { return focused() == ports; }, 2000))
        << focused()->objectName().toStdString();
    QTest::keyClick(ports, Qt::Key_Home);
    QTest::keyClick(ports, Qt::Key_Space);
    ASSERT_EQ(ports->item(0)->checkState(), Qt::Checked);
    QPushButton* start = Button(window, "Start");
    ASSERT_TRUE(start->isEnabled());
    for (int i = 0; i < 12 && focused() != start; ++i) QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(focused(), start);
    QTest::keyClick(start, Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return window.Line() != nullptr; }));
    ASSERT_TRUE(WaitForVerdict(window, "COM01", "PASS"));

    // Ctrl+F: the MAC field; Return: that unit's runs.
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("macSearch"));
    ASSERT_EQ(focused(), search);
    QTest::keyClicks(search, QStringLiteral("00-1A-2B-3C-4D-01"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_NE(window.findChild<QWidget*>(QStringLiteral("macRecords")), nullptr);
    QPushButton* stop = Button(window, "Stop");
    stop->setFocus();
    QTest::keyClick(stop, Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return window.Run()->Finished(); }));
}

TEST_F(OperatorWindowTest, AFixtureWhosePortIsMissingStaysOneAndSaysWhy) {
    LineSetup setup;
    setup.plan = QString::fromStdString(Plan("\"mac\"").string());
    setup.fixtures = {station::FixtureName{1, "COM01", {}}, station::FixtureName{9, "COM09", {}}};
    setup.db = QString::fromStdString(db_);
    OperatorWindow window(ListMachinePorts, setup, true);
    window.show();
    ASSERT_TRUE(WaitForVerdict(window, "COM01", "PASS"));
    ASSERT_TRUE(WaitFor([&] {
        return Label(window, "COM09", "verdict").find("COM09") != std::string::npos;
    })) << Label(window, "COM09", "verdict");
    QTest::mouseClick(Button(window, "Stop"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.Run()->Finished(); }));
}

#ifdef ZELK_TEST_POSTGRES
TEST_F(OperatorWindowTest, TheStoreGoesAwayAndComesBackAndThePasswordIsNeverKept) {
    testing::PostgresServer server;
    LineSetup setup;
    setup.plan = QString::fromStdString(Plan("\"mac\", \"version\"").string());
    setup.fixtures = {station::FixtureName{1, "COM01", {}}};
    setup.db = QString::fromStdString(server.Url(false));
    setup.station = QStringLiteral("L1");
    setup.operatorName = QStringLiteral("ana");
    OperatorWindow window(ListMachinePorts, setup, false);
    window.show();
    auto* password = window.findChild<QLineEdit*>(QStringLiteral("storePassword"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QTest::keyClicks(password, QString::fromStdString(server.Password()));
    QTest::mouseClick(Button(window, "Start"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.Line() != nullptr; }));
    ASSERT_TRUE(WaitForVerdict(window, "COM01", "PASS"));

    server.Stop();
    rack_.modules[0]->Fault("silent");
    ASSERT_TRUE(WaitForVerdict(window, "COM01", "records store unreachable: "));
    server.Start();
    rack_.modules[0]->module.Update([](sim::SimulatorSettings& s) {
        s.values.mac[5] = 0x22;
        s.faults = {};
    });
    ASSERT_TRUE(WaitFor([&] { return Label(window, "COM01", "mac") == "00:1A:2B:3C:4D:22"; }))
        << Label(window, "COM01", "verdict");
    EXPECT_EQ(Label(window, "COM01", "verdict"), "PASS");

    // Neither the settings nor anything the window shows holds the password.
    QSettings settings(QStringLiteral("ZELK"), QStringLiteral("zelk-qrt-operator"));
    settings.sync();
    std::ifstream file(settings.fileName().toStdString());
    const std::string kept((std::istreambuf_iterator<char>(file)), {});
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(kept.find(server.Password()), std::string::npos) << kept;
    for (const auto* label : window.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QString::fromStdString(server.Password())));
    QTest::mouseClick(Button(window, "Stop"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.Run()->Finished(); }));
}
#endif

TEST(OperatorSettings, APasswordInTheUrlIsNotSaved) {
    Application();
    QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    LineSetup setup;
    setup.db = QStringLiteral("postgresql://zelk:hunter2@db.line/records");
    setup.password = QStringLiteral("typed-secret");
    SaveSetup(setup);
    const LineSetup saved = SavedSetup();
    EXPECT_EQ(saved.db, QStringLiteral("postgresql://zelk@db.line/records"));
    EXPECT_TRUE(saved.password.isEmpty());
}

}  // namespace
}  // namespace zelk::operator_
