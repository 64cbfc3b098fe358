// `records`: the runs a quality engineer asks for, as text, CSV and the station's JSON, with the
// dates read in local time; and the words it takes.

#include <gtest/gtest.h>

#ifdef ZELK_QRT_STATION
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "RecordsCommand.h"
#include "UnitJson.h"
#include "records/OpenStore.h"
#include "records/RecordSamples.h"
#include "records/TestEnvironment.h"

namespace zelk::testing {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Central European time without the time-zone database: +02:00 in May. Windows's C library
// reads no rules for summer time from TZ, so there a zone of +02:00 all year stands in.
class LocalTimeZone {
  public:
#ifdef _WIN32
    static constexpr bool kSummerTime = false;
    LocalTimeZone() {
        // TZ counts the offset the other way round: "EET-2" is two hours ahead of UTC.
        SetTimeZone("EET-2");
    }
#else
    static constexpr bool kSummerTime = true;
    LocalTimeZone() {
        // One hour ahead of UTC, two in summer, which runs from the last Sunday of March to the
        // last Sunday of October.
        SetTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    }
#endif
    ~LocalTimeZone() {
        SetTimeZone("");
    }
};

struct Output {
    int status;
    std::string out;
    std::string err;
};

Output Records(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "records");
    // argv holds pointers into arguments, so it is filled only after the insert, which may move
    // the strings.
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    std::ostringstream out, err;
    const int status =
        station::RunRecordsCommand(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

// 2024-05-01 22:30 UTC is 2024-05-02 00:30 in local time: it belongs to the 2nd.
constexpr std::int64_t kMay1At2230Utc = 1714602600;

// Each test starts with a fresh store of four units, an hour apart: 23:30 on 1 May, then 00:30,
// 01:30 and 02:30 on 2 May in local time. The first three share a UTC day, so a filter that went
// by UTC dates would choose the wrong runs.
class RecordsCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = records::OpenRecordStore(db_);
        ASSERT_EQ(opened.error, "");
        // Newest first: 4 pass (line-2), 3 fail, 2 pass, 1 pass (a day earlier in local time).
        const std::int64_t starts[] = {kMay1At2230Utc - 3600, kMay1At2230Utc, kMay1At2230Utc + 3600,
                                       kMay1At2230Utc + 7200};
        for (int i = 0; i < 4; ++i) {
            auto unit = SampleUnit(i == 3 ? "00:1A:2B:3C:4D:FF" : MacNumber(i), starts[i],
                                   i == 2 ? records::Verdict::Fail : records::Verdict::Pass);
            if (i == 3) unit.station = "line-2";
            // A leading equals sign, quotes and a comma: each needs its own treatment in a CSV
            // cell.
            if (i == 2) unit.operatorName = "=HYPERLINK(\"x\"), Esq.";
            ASSERT_EQ(opened.store->CommitUnit(unit), "");
            units_.push_back(unit);
        }
    }

    LocalTimeZone zone_;
    // folder_ must stay above db_, whose initial value asks it for the path; members are made in
    // the order they are declared.
    TempFolder folder_;
    std::string db_ = folder_.Path() + "/records.sqlite";
    std::vector<records::UnitRecord> units_;
};

// The MACs of the runs printed, one per line, in order.
std::vector<std::string> MacsOf(const std::string& text) {
    std::vector<std::string> macs;
    std::istringstream lines(text);
    // A MAC is 17 characters long and is found by the two spaces before it and its first three
    // bytes, which MacNumber and the fourth unit's MAC share.
    for (std::string line; std::getline(lines, line);)
        macs.push_back(line.substr(line.find("  00:1A:2B:") + 2, 17));
    return macs;
}

TEST_F(RecordsCommandTest, FiltersSelectTheRunsNewestFirst) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> macs;
    };
    const std::string last = "00:1A:2B:3C:4D:FF";
    const Case cases[] = {
        {{}, {last, MacNumber(2), MacNumber(1), MacNumber(0)}},
        {{"--mac", "00-1a-2b-3c-4d-ff"}, {last}},
        {{"--mac", "001a2b3c4dFF"}, {last}},
        {{"--until", "2024-05-01"}, {MacNumber(0)}},
        {{"--since", "2024-05-02"}, {last, MacNumber(2), MacNumber(1)}},
        {{"--since", "2024-05-02T01:30", "--until", "2024-05-02T01:30"}, {MacNumber(2)}},
        {{"--since", "2024-05-02 01:30:01"}, {last}},
        {{"--verdict", "fail"}, {MacNumber(2)}},
        {{"--station", "line-2"}, {last}},
        {{"--station", "line-1", "--verdict", "pass", "--since", "2024-05-02"}, {MacNumber(1)}},
    };
    for (const Case& c : cases) {
        auto arguments = c.arguments;
        arguments.insert(arguments.end(), {"--db", db_});
        const Output output = Records(arguments);
        EXPECT_EQ(output.status, 0) << output.err;
        EXPECT_EQ(MacsOf(output.out), c.macs) << ::testing::PrintToString(c.arguments);
    }
}

TEST_F(RecordsCommandTest, ALineShowsWhenWhereWhatAndWhy) {
    const Output output = Records({"--db", db_, "--verdict", "fail"});
    // The unit started at 23:30 UTC; its 250 microseconds vanish in a time shown to the
    // millisecond.
    EXPECT_EQ(output.out, "2024-05-02T01:30:00.000+02:00  line-1  COM03  " + MacNumber(2) +
                              "  FAIL  192.168.10.100  no reply'); DROP TABLE runs; --\n");
}

TEST_F(RecordsCommandTest, CsvHasAHeaderAndSafeCells) {
    const Output output = Records({"--db", db_, "--csv", "--verdict", "fail"});
    // The apostrophe before the equals sign keeps a spreadsheet from running the name as a
    // formula. The cell is quoted for its comma and quotes, and its inner quotes are doubled.
    EXPECT_EQ(output.out,
              "started,ended,station,operator,port,mac,plan,verdict,reason,ip\r\n"
              "2024-05-02T01:30:00.000+02:00,2024-05-02T01:30:02.400+02:00,line-1,"
              "\"'=HYPERLINK(\"\"x\"\"), Esq.\",COM03," +
                  MacNumber(2) +
                  ",QRT final test,fail,no reply'); DROP TABLE runs; --,192.168.10.100\r\n");
}

TEST_F(RecordsCommandTest, NoCsvCellStartsAFormulaEvenAfterATabOrACarriageReturn) {
    // A spreadsheet skips a leading TAB or CR before it looks for a formula's sign.
    struct Case {
        std::string operatorName;
        std::string cell;
    };
    const Case cases[] = {
        {"+1+1", "'+1+1"},     {"-1+1", "'-1+1"},         {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1+1", "'\t=1+1"}, {"\r=1+1", "\"'\r=1+1\""}, {"Dana \t=1", "Dana \t=1"},
    };
    auto opened = records::OpenRecordStore(db_);
    ASSERT_EQ(opened.error, "");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto unit = SampleUnit(MacNumber(static_cast<int>(10 + i)), kMay1At2230Utc + 9000);
        unit.operatorName = cases[i].operatorName;
        ASSERT_EQ(opened.store->CommitUnit(unit), "");
        const Output output = Records({"--db", db_, "--csv", "--mac", *unit.mac});
        EXPECT_NE(output.out.find(",line-1," + cases[i].cell + ",COM03,"), std::string::npos)
            << output.out;
    }
}

TEST_F(RecordsCommandTest, JsonIsTheStationsUnitObjectWithItsSteps) {
    const Output output = Records({"--db", db_, "--json"});
    std::istringstream lines(output.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], station::UnitJsonLine(units_[3 - i]));
        EXPECT_EQ(nlohmann::json::parse(got[i])["steps"].size(), 7u);
    }
}

TEST_F(RecordsCommandTest, BadWordsAreUsageErrorsAndAMissingStoreIsSaid) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"--mac", "00:1A:2B:3C:4D"}, 2, "--mac 00:1A:2B:3C:4D is not a MAC as on a label"},
        {{"--since", "2024-02-31"}, 2, "--since 2024-02-31 is not a date"},
        {{"--until", "yesterday"}, 2, "--until yesterday is not a date"},
        {{"--verdict", "good"}, 2, "--verdict"},
        {{"--csv", "--json"}, 2, "excludes"},
        {{"--db", "/nonexistent/records.sqlite"},
         4,
         "there is no records store at /nonexistent/records.sqlite"},
        {{"--db", "host=db1 dbname=records"}, 2, "write a PostgreSQL store as a URL"},
        {{"--db", "postgresql:/db1/records"}, 2, "a PostgreSQL URL begins"},
    };
    for (const Case& c : cases) {
        auto arguments = c.arguments;
        if (arguments[0] != "--db") arguments.insert(arguments.end(), {"--db", db_});
        const Output output = Records(arguments);
        EXPECT_EQ(output.status, c.status) << ::testing::PrintToString(c.arguments);
        EXPECT_NE(output.err.find(c.says), std::string::npos) << output.err;
        EXPECT_EQ(output.out, "");
    }
}

#ifdef ZELK_QRT_STATION
std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// What `command` printed (standard error too) and its exit status.
std::pair<std::string, int> Shell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A quality engineer who may only read the operator's store (0644, in a folder they cannot
// write): as root the readers run as `nobody`, otherwise the folder and file lose their write
// bits. Either way nothing in the folder changes, and no -wal or -shm file is made.
TEST_F(RecordsCommandTest, AReaderWhoCanOnlyReadTheStoreReadsItAndChangesNothing) {
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    const std::string outFolder = folder_.Path() + "/out";
    fs::create_directory(outFolder);
    fs::permissions(outFolder, fs::perms::all);
    fs::permissions(db_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    fs::permissions(folder_.Path(), root ? fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec
                                         : fs::perms::owner_read | fs::perms::owner_exec);
    if (!root) fs::permissions(db_, fs::perms::owner_read);
    const std::string before = FileBytes(db_);
    const std::string as = root ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    const auto [listed, listStatus] = Shell(as + ZELK_QRT_STATION + " records --csv --db " + db_);
    EXPECT_EQ(listStatus, 0) << listed;
    EXPECT_NE(listed.find("line-2"), std::string::npos) << listed;
    const auto [reported, reportStatus] = Shell(as + ZELK_QRT_STATION + " report --db " + db_ +
                                                " --out " + outFolder + "/report.html");
    EXPECT_EQ(reportStatus, 0) << reported;
    fs::permissions(folder_.Path(), fs::perms::owner_all);
    EXPECT_EQ(FileBytes(db_), before);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_.Path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"out", "records.sqlite"}));
}
#endif

TEST(ParseLocalDateTest, ADateIsAWholeDayADateTimeItsLastUnit) {
    LocalTimeZone zone;
    using std::chrono::seconds;
    struct Case {
        const char* text;
        std::int64_t begin;  // UTC seconds
        std::int64_t length;
    };
    // Midnight on 2 May local is 22:00 UTC on the 1st, half an hour before kMay1At2230Utc, hence
    // minus 1800. The period is as long as the last unit written: a day, a minute or a second. On
    // 31 March, 23 hours make 82800 seconds.
    const Case cases[] = {
        {"2024-05-02", kMay1At2230Utc - 1800, 86400},
        {"2024-05-02T00:30", kMay1At2230Utc, 60},
        {"2024-05-02 00:30:15", kMay1At2230Utc + 15, 1},
        {"2024-03-31", 1711839600, 82800},  // the day the clocks go forward has 23 hours
    };
    for (const Case& c : cases) {
        // In the fixed zone that day has its full 24 hours, so the case does not hold there.
        if (!LocalTimeZone::kSummerTime && c.length == 82800) continue;
        const auto period = station::ParseLocalDate(c.text);
        ASSERT_TRUE(period) << c.text;
        EXPECT_EQ(period->begin.time_since_epoch(), seconds{c.begin}) << c.text;
        EXPECT_EQ(period->end - period->begin, seconds{c.length}) << c.text;
    }
    // Near misses: a one-digit month, hour 24, an hour without minutes, month 13, a zone letter,
    // no hyphens.
    for (const char* bad : {"2024-5-2", "2024-05-02T24:00", "2024-05-02T10", "2024-13-01",
                            "2024-05-02Z", "20240502"}) {
        EXPECT_FALSE(station::ParseLocalDate(bad)) << bad;
    }
}

}  // namespace
}  // namespace zelk::testing
