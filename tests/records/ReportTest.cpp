// `report`: the figures it works out from a store it was given, and the page as a real browser
// shows it (headless Chromium: loaded without script errors, the figures on it, a PNG to look at).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ReportHtml.h"
#include "records/OpenStore.h"
#include "records/RecordSamples.h"
#include "records/TestEnvironment.h"

// Chromium and the station as a program of its own: on the Linux build.
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// The program has to declare this itself. Passing it to posix_spawnp gives the child the parent's
// variables, the TZ set by the browser test among them.
extern char** environ;
#endif

namespace zelk::testing {
namespace {

constexpr std::int64_t kDay1 = 1714521600 + 8 * 3600;  // 2024-05-01 08:00 UTC

// Day 1: unit 1 fails, then passes; unit 2 passes; unit 3 fails at the LED test. Day 2: unit 4
// passes. Three pool addresses handed out of four, two of them confirmed.
void FillStore(const std::string& db) {
    auto opened = records::OpenRecordStore(db);
    ASSERT_EQ(opened.error, "");
    records::RecordStore& store = *opened.store;
    auto ledFailure = SampleUnit(MacNumber(3), kDay1 + 300, records::Verdict::Fail, 4);
    ledFailure.steps.back().reason = "timeout";
    ledFailure.reason = "timeout";
    auto newFirmware = SampleUnit(MacNumber(4), kDay1 + 86400);
    newFirmware.station = "line-2";
    newFirmware.steps[0].fields = {{"model", "VRB-1150"}, {"version", "10AB0002"}};
    for (const auto& unit : {SampleUnit(MacNumber(1), kDay1, records::Verdict::Fail),
                             SampleUnit(MacNumber(1), kDay1 + 120),
                             SampleUnit(MacNumber(2), kDay1 + 200), ledFailure, newFirmware}) {
        ASSERT_EQ(store.CommitUnit(unit), "");
    }
    const records::AddressPool pool{{10, 0, 0, 1}, {10, 0, 0, 4}, {255, 255, 255, 0}, {}, {}, {}};
    for (int n = 1; n <= 3; ++n) {
        const auto claim = store.ClaimPoolAddress(pool, MacNumber(n));
        ASSERT_TRUE(claim.settings);
        if (n < 3) {
            ASSERT_EQ(store.ConfirmAddress(MacNumber(n), claim.settings->ip), "");
        }
    }
}

TEST(ReportTest, WorksOutTheFiguresOfTheStore) {
    SetTimeZone("UTC0");
    TempFolder folder;
    const std::string db = folder.Path() + "/records.sqlite";
    FillStore(db);
    auto archive = records::OpenRecordArchive(db);
    ASSERT_EQ(archive.error, "");
    station::ReportData data;
    ASSERT_EQ(station::CollectReport(*archive.archive, {}, data), "");

    EXPECT_EQ(data.runs, 5);
    EXPECT_EQ(data.passed, 3);
    EXPECT_EQ(data.failed, 2);
    ASSERT_EQ(data.days.size(), 2u);
    const auto& day1 = data.days.at("2024-05-01");
    EXPECT_EQ(day1.units, 3);
    EXPECT_EQ(day1.firstPass, 1);
    EXPECT_EQ(day1.finalPass, 2);
    EXPECT_EQ(data.days.at("2024-05-02").finalPass, 1);
    EXPECT_EQ(data.hourly.at("line-1")[8], 4);
    EXPECT_EQ(data.hourly.at("line-2")[8], 1);
    EXPECT_EQ(data.failures,
              (std::map<std::pair<std::string, std::string>, int>{
                  {{"get-ip", "no reply'); DROP TABLE runs; --"}, 1}, {{"led", "timeout"}, 1}}));
    EXPECT_EQ(data.firmware.at("10AB0001").runs, 4);
    EXPECT_EQ(data.firmware.at("10AB0002").runs, 1);
    ASSERT_EQ(data.pools.size(), 1u);
    EXPECT_EQ(data.pools[0].confirmed, 2);
    EXPECT_EQ(data.pools[0].held, 1);
    EXPECT_EQ(data.pools[0].free, 1);

    const std::string html = station::ReportHtml(data);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http://", html.find("<body")), html.find("http://www.w3.org/2000/svg"));
    EXPECT_NE(html.find("no reply&#39;); DROP TABLE runs; --"), std::string::npos);
    SetTimeZone("");
}

TEST(ReportTest, TheParetoAddsUpAReasonWithoutItsUnitsValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"read back ip \"10.0.0.5\", written \"10.0.0.6\"", "read back ip \"…\", written \"…\""},
        {"read back ip \"\", written \"10.0.0.7\"", "read back ip \"…\", written \"…\""},
        {"version \"10AB0003\", expected \"10AB0001\" or \"10AB0002\"",
         "version \"…\", expected \"…\" or \"…\""},
        {"the module has no usable MAC (FF:FF:FF:FF:FF:FF)", "the module has no usable MAC (…)"},
        {"address 10.0.0.12 went to 00-1a-2b-3c-4d-02 first", "address … went to … first"},
        {"timeout after 2 tries", "timeout after 2 tries"},
        {"not in units.csv", "not in units.csv"},
        {"model \"unterminated", "model \"unterminated"},
        {"v1.2.3.4.5 and 0A:1B:2C:3D:4E:5F6", "v1.2.3.4.5 and 0A:1B:2C:3D:4E:5F6"},
    };
    for (const auto& [reason, group] : cases) EXPECT_EQ(station::ReasonGroup(reason), group);

    SetTimeZone("UTC0");
    TempFolder folder;
    const std::string db = folder.Path() + "/records.sqlite";
    {
        auto opened = records::OpenRecordStore(db);
        ASSERT_EQ(opened.error, "");
        for (int n = 1; n <= 3; ++n) {
            auto unit = SampleUnit(MacNumber(n), kDay1 + 60 * n, records::Verdict::Fail);
            unit.reason = "read back ip \"10.0.0." + std::to_string(n) + "\", written \"10.0.0.9\"";
            unit.steps.back().reason = unit.reason;
            ASSERT_EQ(opened.store->CommitUnit(unit), "");
        }
    }
    auto archive = records::OpenRecordArchive(db);
    ASSERT_EQ(archive.error, "");
    station::ReportData data;
    ASSERT_EQ(station::CollectReport(*archive.archive, {}, data), "");
    EXPECT_EQ(data.failures, (std::map<std::pair<std::string, std::string>, int>{
                                 {{"get-ip", "read back ip \"…\", written \"…\""}, 3}}));
    SetTimeZone("");
}

TEST(ReportTest, ARunWithoutAMacIsAUnitOfItsOwnThatDidNotPass) {
    SetTimeZone("UTC0");
    TempFolder folder;
    const std::string db = folder.Path() + "/records.sqlite";
    {
        auto opened = records::OpenRecordStore(db);
        ASSERT_EQ(opened.error, "");
        // Passed twice without a MAC, failed once without one, and one unit that passed.
        for (int n = 0; n < 3; ++n) {
            auto unit = SampleUnit(MacNumber(1), kDay1 + 60 * n,
                                   n == 2 ? records::Verdict::Fail : records::Verdict::Pass, 4);
            unit.mac.reset();
            ASSERT_EQ(opened.store->CommitUnit(unit), "");
        }
        ASSERT_EQ(opened.store->CommitUnit(SampleUnit(MacNumber(2), kDay1 + 600)), "");
    }
    auto archive = records::OpenRecordArchive(db);
    ASSERT_EQ(archive.error, "");
    station::ReportData data;
    ASSERT_EQ(station::CollectReport(*archive.archive, {}, data), "");
    EXPECT_EQ(data.withoutMac, 3);
    const station::DayYield& day = data.days.at("2024-05-01");
    EXPECT_EQ(day.units, 4);
    EXPECT_EQ(day.firstPass, 1);
    EXPECT_EQ(day.finalPass, 1);
    EXPECT_EQ(day.withoutMac, 3);
    const std::string html = station::ReportHtml(data);
    EXPECT_NE(html.find("Runs without a MAC <b>3</b>"), std::string::npos);
    EXPECT_NE(html.find("<td>2024-05-01</td><td>4</td><td>25.0%</td><td>25.0%</td><td>3</td>"),
              std::string::npos);
    SetTimeZone("");
}

TEST(ReportTest, AMacThatPassedOnTwoFixturesIsListedAsClones) {
    TempFolder folder;
    const std::string db = folder.Path() + "/records.sqlite";
    {
        auto opened = records::OpenRecordStore(db);
        ASSERT_EQ(opened.error, "");
        // MAC 1 passes on COM03 twice and on line-2's COM03 once; MAC 2 passes on one fixture
        // only, and fails on another.
        auto other = SampleUnit(MacNumber(1), kDay1 + 300);
        other.station = "line-2";
        auto failed = SampleUnit(MacNumber(2), kDay1 + 400, records::Verdict::Fail);
        failed.port = "COM09";
        for (const auto& unit :
             {SampleUnit(MacNumber(1), kDay1), SampleUnit(MacNumber(1), kDay1 + 60), other,
              SampleUnit(MacNumber(2), kDay1 + 200), failed})
            ASSERT_EQ(opened.store->CommitUnit(unit), "");
    }
    auto archive = records::OpenRecordArchive(db);
    ASSERT_EQ(archive.error, "");
    station::ReportData data;
    ASSERT_EQ(station::CollectReport(*archive.archive, {}, data), "");
    const std::string html = station::ReportHtml(data);
    // Each fixture once, however often the MAC passed there.
    EXPECT_NE(
        html.find("<tr><td>" + MacNumber(1) + "</td><td>line-1 COM03, line-2 COM03</td></tr>"),
        std::string::npos);
    EXPECT_EQ(html.find("<tr><td>" + MacNumber(2) + "</td>"), std::string::npos);
}

#ifndef _WIN32

// Runs a program to its end, its output in `log`. Returns its exit status.
int RunProgram(std::vector<std::string> argv, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the log first, then standard error is pointed at it; the
    // actions run in this order, so both streams share one file.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    // argv is the function's own copy, so data() can give the writable pointers that posix_spawnp
    // asks for.
    for (auto& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by signal 9 gives 137, so a crash cannot pass for exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReportBrowserTest, ChromiumShowsThePageAndItsFigures) {
    ::setenv("TZ", "UTC0", 1);
    TempFolder folder;
    const std::string db = folder.Path() + "/records.sqlite";
    FillStore(db);
    const std::string page = folder.Path() + "/report.html";
    ASSERT_EQ(RunProgram({ZELK_QRT_STATION, "report", "--db", db, "--out", page},
                         folder.Path() + "/cli.log"),
              0)
        << ReadFile(folder.Path() + "/cli.log");

    // The profile lies in the temporary folder and goes with it, so no run depends on an earlier
    // test's profile.
    const std::vector<std::string> browser{"chromium",
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--hide-scrollbars",
                                           "--no-first-run",
                                           "--user-data-dir=" + folder.Path() + "/profile",
                                           "--enable-logging=stderr",
                                           "--v=0",
                                           "--window-size=1000,2400"};
    // The PNG is kept in the build folder for a person to look at.
    const std::string png = std::string(ZELK_REPORT_PNG);
    auto shot = browser;
    shot.insert(shot.end(), {"--screenshot=" + png, "file://" + page});
    const std::string shotLog = folder.Path() + "/shot.log";
    ASSERT_EQ(RunProgram(shot, shotLog), 0) << ReadFile(shotLog);
    const std::string png_bytes = ReadFile(png);
    // A missing picture reads as empty; stopping here keeps the substr below within the text.
    ASSERT_GT(png_bytes.size(), 10000u);
    EXPECT_EQ(png_bytes.substr(1, 3), "PNG");

    auto dump = browser;
    dump.insert(dump.end(), {"--dump-dom", "file://" + page});
    const std::string dumpLog = folder.Path() + "/dom.html";
    ASSERT_EQ(RunProgram(dump, dumpLog), 0) << ReadFile(dumpLog);
    // RunProgram sends both streams to one log, so this text holds the page's final DOM and
    // Chromium's own messages, and is searched for both.
    const std::string dom = ReadFile(dumpLog);
    for (const std::string& log : {ReadFile(shotLog), dom}) {
        EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
        EXPECT_EQ(log.find(":CONSOLE("), std::string::npos) << log;
    }
    // Over both days units 2 and 4 of four pass at first, 50%, and unit 1 joins them in the end,
    // 75%. Day 1 alone has 1 and 2 of three: 33.3% and 66.7%.
    for (const char* figure :
         {"Runs <b>5</b>", "First-pass yield <b>50.0%</b>", "Final yield <b>75.0%</b>",
          "<td>2024-05-01</td><td>3</td><td>33.3%</td><td>66.7%</td>",
          "<td>led</td><td>timeout</td>", "<td>10AB0002</td><td>1</td>",
          "<td>10.0.0.1 - 10.0.0.4</td><td>2</td><td>1</td><td>1</td>"}) {
        EXPECT_NE(dom.find(figure), std::string::npos) << figure;
    }
    EXPECT_EQ(std::count(dom.begin(), dom.end(), '<') > 0, true);
    ::unsetenv("TZ");
}
#endif

}  // namespace
}  // namespace zelk::testing
