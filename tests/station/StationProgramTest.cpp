// The real zelk-qrt-station against simulated modules on pseudo-terminals.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FaultMix.h"
#include "StationTestSupport.h"

namespace zelk::station::test {
namespace {

// Takes the first list by value and appends to that copy, so the fixture's port arguments come
// last on the command line.
std::vector<std::string> Args(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// Five addresses, .100 to .104, fewer than the eight modules that compete for them.
constexpr const char* kPoolPlan = R"(name = "pool test"
kind = "qrt"
retries = 1
steps = ["version", "mac", "set-ip", "get-ip"]
[addresses]
pool = "192.168.10.100-192.168.10.104"
mask = "255.255.255.0"
gateway = "192.168.10.1"
)";

TEST(StationProgram, APassingUnitIsOneJsonObjectWithEveryStep) {
    Rack rack(1);
    // The MAC is in lower case here and in upper case in the report below, so the row has to be
    // found whatever the case of its letters.
    rack.Write("units.csv",
               "mac,ip,mask,gateway,dns1,dns2\n"
               "00:1a:2b:3c:4d:01,192.168.0.21,255.255.255.0,192.168.0.1,8.8.8.8,0.0.0.0\n");
    // The version may be any one of those listed; the simulated module reports 10AB0001. The step
    // "all" stands for several commands, which the check of the command list below spells out.
    const auto plan = rack.Write("plan.toml", R"(name = "QRT final test"
kind = "qrt"
steps = ["all", "mac", "set-ip", "get-ip"]
[expect]
model = "VRB-1150"
version = ["10AB0001", "10AB0002"]
[addresses]
list = "units.csv"
)");
    const StationRun run = RunStation(
        Args({"--plan", plan.string(), "--once", "--json", "--station", "L1", "--operator", "ana"},
             rack.PortArgs()),
        rack.ports);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 1u) << run.out;
    const Json& unit = units[0];
    EXPECT_EQ(unit["verdict"], "pass");
    EXPECT_EQ(unit["station"], "L1");
    EXPECT_EQ(unit["operator"], "ana");
    EXPECT_EQ(unit["port"], "COM01");
    EXPECT_EQ(unit["plan"], "QRT final test");
    EXPECT_EQ(unit["plan_hash"].get<std::string>().size(), 64u);
    EXPECT_EQ(unit["mac"], "00:1A:2B:3C:4D:01");
    // A passing unit has the key with a null value, so a reader of the JSON need not test whether
    // it exists.
    EXPECT_TRUE(unit["reason"].is_null());
    EXPECT_EQ(unit["address"]["ip"], "192.168.0.21");
    EXPECT_EQ(unit["address"]["dns1"], "8.8.8.8");
    std::vector<std::string> commands;
    for (const Json& step : unit["steps"]) commands.push_back(step["command"]);
    // "all" has become version, bic, xy and led, in that order, and the plan's own steps follow
    // it: three of them plus those four make seven.
    EXPECT_EQ(commands,
              (std::vector<std::string>{"version", "bic", "xy", "led", "mac", "set-ip", "get-ip"}));
    EXPECT_EQ(unit["steps"][0]["expected"]["model"], "VRB-1150");
    EXPECT_EQ(unit["steps"][0]["tx"], "02 A0 00 A2 03");
    EXPECT_EQ(rack.modules[0]->module.Network()[3], 21) << "the module holds its address";
}

struct FailingStep {
    const char* name;
    // The named command is itself still answered and the fault shows from the next one on: A0 is
    // the code of version, yet the step that fails is mac. E2 is the code of mac, so there set-ip
    // fails.
    std::uint8_t faultCode;  // the command from which the module misbehaves; 0: none
    const char* fault;
    const char* expect;  // an [expect] line
    std::string step;
    // This is the outcome of the exchange and not of the check. A wrong version arrives in a sound
    // reply, so its result is "ok" and only the reason tells of the mismatch.
    std::string result;
    std::string reason;
    int frames;           // what the module was sent in all
    const char* address;  // the unit's address; none when null
};

void PrintTo(const FailingStep& c, std::ostream* out) {
    *out << c.name;
}

class StationFailingStep : public testing::TestWithParam<FailingStep> {};

TEST_P(StationFailingStep, FailsTheUnitAtThatStepAndGoesNoFurther) {
    const FailingStep& c = GetParam();
    Rack rack(1);
    if (c.faultCode != 0) rack.modules[0]->FaultFrom(c.faultCode, c.fault);
    // The [expect] table comes last so that the case's line falls into it. An empty line leaves
    // the table empty, which the plan accepts.
    const auto plan = rack.Write("plan.toml", std::string(R"(name = "p"
kind = "qrt"
retries = 1
steps = ["version", "mac", "set-ip", "get-ip", "end"]
[addresses]
pool = "10.0.0.1-10.0.0.9"
mask = "255.255.255.0"
[expect]
)") + c.expect + "\n");
    const StationRun run = RunStation(
        Args({"--plan", plan.string(), "--once", "--json"}, rack.PortArgs()), rack.ports);
    EXPECT_EQ(run.status, 1) << run.err;
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 1u) << run.out << run.err;
    EXPECT_EQ(units[0]["verdict"], "fail");
    EXPECT_EQ(units[0]["reason"], c.reason);
    // The failing step must be the last on record. The plan ends with an "end" step, so going on
    // after a failure would show here and in the frame count.
    const Json& last = units[0]["steps"].back();
    EXPECT_EQ(last["command"], c.step);
    EXPECT_EQ(last["result"], c.result);
    EXPECT_EQ(last["reason"], c.reason);
    // Steps that passed cost one frame each, and the failing one costs one for each try. A silent
    // mac takes 1 + 2 = 3, a silent set-ip 1 + 1 + 2 = 4, and a refused mac 1 + 1 = 2 because it
    // is not tried again.
    EXPECT_EQ(rack.modules[0]->FramesSeen(), static_cast<std::size_t>(c.frames));
    // Null must mean that the report has no address at all. The difference matters for set-ip: an
    // address the module may have applied must not go to another unit, while one it plainly did
    // not apply can.
    if (c.address == nullptr)
        EXPECT_TRUE(units[0]["address"].is_null()) << units[0].dump();
    else
        EXPECT_EQ(units[0]["address"]["ip"], c.address) << units[0].dump();
}

INSTANTIATE_TEST_SUITE_P(
    Station, StationFailingStep,
    testing::Values(
        // A refusal is never retried; a time-out and a check-sum error are, once (retries = 1).
        FailingStep{"Refused", 0xA0, "refuse", "", "mac", "refused", "refused", 2, nullptr},
        FailingStep{"TimeOut", 0xA0, "silent", "", "mac", "timeout", "timeout after 2 tries", 3,
                    nullptr},
        FailingStep{"WrongVersion", 0, "", "version = \"10AB0009\"", "version", "ok",
                    "version \"10AB0001\", expected \"10AB0009\"", 1, nullptr},
        // The module plainly reports each set-ip damaged: it applied nothing, the address returns.
        FailingStep{"SetIpReportedDamaged", 0xE2, "check-error", "", "set-ip", "checksum-error",
                    "checksum-error after 2 tries", 4, nullptr},
        // No reply: the module may have applied it, so the address stays with the unit.
        FailingStep{
            "SetIpUnanswered", 0xE2, "silent", "", "set-ip", "timeout",
            "timeout after 2 tries; the module may hold the address: it stays with this MAC", 4,
            "10.0.0.1"}),
    [](const testing::TestParamInfo<FailingStep>& test) { return std::string(test.param.name); });

TEST(StationProgram, LateRepliesOfOtherCommandsArePassedOverAndListedWithTheirStep) {
    Rack rack(1);
    // Every reply comes behind a frame that answers some other command, too late for it.
    rack.modules[0]->module.Update([](sim::SimulatorSettings& s) {
        // An ASSERT inside this lambda leaves only the lambda, not the test. If the mix did not
        // parse, the settings would stay as they were and the checks below would fail as well.
        std::string error;
        const auto mix = sim::ParseFaultMix("late-reply=1", error);
        ASSERT_TRUE(mix) << error;
        s.mix = *mix;
    });
    const auto plan = rack.Write("plan.toml", R"(name = "p"
kind = "qrt"
steps = ["version", "mac"]
[expect]
model = "VRB-1150"
)");
    const StationRun run = RunStation(
        Args({"--plan", plan.string(), "--once", "--json"}, rack.PortArgs()), rack.ports);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 1u) << run.out;
    EXPECT_EQ(units[0]["mac"], "00:1A:2B:3C:4D:01");
    // The codes of version and mac, in the order of the plan's steps. The sizes are compared
    // before the loop indexes the steps with them.
    const std::vector<std::string> codes{"A0", "E2"};
    ASSERT_EQ(units[0]["steps"].size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const Json& step = units[0]["steps"][i];
        ASSERT_EQ(step["dropped"].size(), 1u) << step.dump();
        // Frames are written as hex pairs with spaces, so characters 3 and 4 are the command code.
        // In "02 A0 ..." that is A0, which must differ from the step's code in the dropped frame
        // and equal it in the accepted one.
        const std::string dropped = step["dropped"][0];
        EXPECT_EQ(dropped.substr(0, 3), "02 ") << dropped;
        EXPECT_NE(dropped.substr(3, 2), codes[i]) << dropped;
        EXPECT_EQ(step["rx"].get<std::string>().substr(0, 5), "02 " + codes[i]) << step.dump();
    }
}

TEST(StationProgram, NoAddressTwiceAcrossEightFixturesRacingForFiveAndTheSameMacGetsItsOwnAgain) {
    Rack rack(8);
    const auto plan = rack.Write("plan.toml", kPoolPlan);
    const StationRun run = RunStation(
        Args({"--plan", plan.string(), "--once", "--json"}, rack.PortArgs()), rack.ports);
    // Three units without an address are enough to make the whole run a failure, although five
    // passed.
    EXPECT_EQ(run.status, 1) << run.err;
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 8u) << run.out << run.err;
    std::set<std::string> addresses;
    int exhausted = 0;
    for (const Json& unit : units) {
        if (unit["verdict"] == "pass") {
            // Inserting into a set reports false when the value is already there, which is how an
            // address given twice is caught. Which modules win is a matter of timing, so only the
            // totals are fixed: 5 addresses and 8 - 5 = 3 units left without.
            EXPECT_TRUE(addresses.insert(unit["address"]["ip"].get<std::string>()).second)
                << "an address went to two modules: " << unit.dump();
        } else {
            EXPECT_EQ(unit["reason"], "pool exhausted");
            EXPECT_TRUE(unit["address"].is_null());
            ++exhausted;
        }
    }
    EXPECT_EQ(addresses.size(), 5u);
    EXPECT_EQ(exhausted, 3);
}

// Whether a log file in `folder` shows `text` within ten seconds.
bool LogSoonHas(const std::filesystem::path& folder, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // With an error code the listing of a folder that does not exist yet is simply empty. The
        // station may not have created it at the first look, and the overload without the code
        // would throw.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            std::ifstream in(entry.path());
            // Read in full on each pass, since the station is still appending and the text may
            // arrive between two looks.
            const std::string content{std::istreambuf_iterator<char>(in), {}};
            if (content.find(text) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(StationProgram, ACtrlCAbortsTheUnitSendsNothingMoreAndReleasesThePorts) {
    // The module's LED test takes 10 seconds, long enough for the signal to arrive while it is
    // running.
    Rack rack(1, 10'000);
    const auto plan = rack.Write("plan.toml", R"(name = "p"
kind = "qrt"
steps = ["version", "led", "mac"]
)");
    const auto logs = rack.root / "logs";
    StationChild station(
        Args({"--plan", plan.string(), "--json", "--log", logs.string()}, rack.PortArgs()),
        rack.ports);
    // This event only says that the step has begun, and its frame may not be out yet. The log line
    // awaited next is the proof of that.
    ASSERT_TRUE(station.WaitForEvent("running led"));
    // Signalled once the LED frame is out, so that the station sits in the wait for its reply.
    ASSERT_TRUE(LogSoonHas(logs, "LED test Command >> "));
    const std::size_t sent = rack.modules[0]->FramesSeen();
    const auto signalled = std::chrono::steady_clock::now();
    station.Signal(SIGINT);
    const StationRun run = station.Finish();
    // 128 plus 2, the number of SIGINT: the status a shell gives a program ended by Ctrl-C.
    EXPECT_EQ(run.status, 130) << run.err;
    // The wait for the 10 s LED test ends on the signal, not at its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 1u) << run.out << run.err;
    EXPECT_EQ(units[0]["verdict"], "aborted");
    // The LED test under way is abandoned, not reported; the version before it stands.
    ASSERT_EQ(units[0]["steps"].size(), 1u) << units[0].dump();
    EXPECT_EQ(units[0]["steps"][0]["command"], "version");
    EXPECT_EQ(units[0]["reason"], "interrupted");
    // The frame of the mac step, which was still to come, was never sent.
    EXPECT_EQ(rack.modules[0]->FramesSeen(), sent);
}

TEST(StationProgram, AJsonReaderThatGoesAwayEndsNoUnitOfTheOtherFixtures) {
    Rack rack(3);
    // Indexes 1 and 2 are COM02 and COM03. Their LED test lasts 1.5 seconds, so COM01 finishes
    // first and leaves time to close the output while they are busy.
    for (int i : {1, 2})
        rack.modules[i]->module.Update([](sim::SimulatorSettings& s) { s.ledMs = 1500; });
    const auto plan = rack.Write("plan.toml", R"(name = "p"
kind = "qrt"
steps = ["version", "led", "mac", "set-ip"]
[addresses]
pool = "10.0.0.10-10.0.0.19"
mask = "255.255.255.0"
)");
    // A named database, so that the records can be read by a second run after the station has
    // ended.
    const std::string db = (rack.root / "records.sqlite").string();
    StationChild station(
        Args({"--plan", plan.string(), "--once", "--json", "--db", db}, rack.PortArgs()),
        rack.ports);
    ASSERT_TRUE(station.WaitForEvent("COM01 PASS"));
    // The reader exits while COM02 and COM03 are in their LED test.
    station.StopReadingOutput();
    const StationRun run = station.Finish();
    // Losing the JSON reader is reported on standard error but does not count as a failed unit, so
    // the status stays 0.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("COM02 PASS"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("COM03 PASS"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("standard output is closed"), std::string::npos) << run.err;
    const StationRun records = RunStation({"records", "--db", db}, rack.ports);
    // The listing has one line for each unit. Three lines show that the two units that ended after
    // the reader had gone were recorded as well.
    EXPECT_EQ(std::count(records.out.begin(), records.out.end(), '\n'), 3) << records.out;
}

TEST(StationProgram, TheLoopTestsEachModulePluggedInAndWaitsWhileItIsPulled) {
    Rack rack(1);
    const auto plan = rack.Write("plan.toml", R"(name = "p"
kind = "qrt"
steps = ["version", "mac"]
)");
    // Without --once the station keeps looking for modules, and --units 2 is what ends it. Were
    // the second module not noticed, the station would not finish.
    StationChild station(Args({"--plan", plan.string(), "--json", "--units", "2"}, rack.PortArgs()),
                         rack.ports);
    ASSERT_TRUE(station.WaitForEvent("PASS"));
    // The adapter's link goes with it, as udev's does: its pseudo-terminal's number may be
    // given to another line at once.
    rack.modules[0]->module.Unplug();
    std::filesystem::remove(rack.ports / "COM1");
    // The replug must wait for this. The module comes back with the same MAC, and one that was
    // never seen to leave counts as left in place and is not tested again.
    ASSERT_TRUE(station.WaitForEvent("[removed]"));
    std::string error;
    ASSERT_TRUE(rack.modules[0]->module.Replug(error)) << error;
    // The link was removed above and the module may now sit on a different pseudo-terminal, so the
    // port name has to be pointed at it anew.
    rack.Relink(0);
    const StationRun run = station.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 2u) << run.out << run.err;
    EXPECT_EQ(units[0]["verdict"], "pass");
    EXPECT_EQ(units[1]["verdict"], "pass");
}

TEST(StationProgram, BadInputSendsNothingAndSaysWhereInWhichFile) {
    Rack rack(1);
    const std::pair<std::string, std::string> cases[] = {
        {"name = \"p\"\nkind = \"zelk\"\nsteps = [\"led\"]\n",
         ":3: step \"led\" is for a QRT module only; this plan is for zelk"},
        {"name = \"p\"\nkind = \"qrt\"\nsteps = [\"mac\", \"set-ip\"]\n[addresses]\n"
         "pool = \"10.0.0.1-10.0.0.9\"\nmask = \"255.255.255.0\"\ngateway = \"10.0.0.9\"\n",
         ":5: addresses.pool \"10.0.0.1-10.0.0.9\" holds the gateway 10.0.0.9"},
    };
    for (const auto& [text, what] : cases) {
        const auto plan = rack.Write("plan.toml", text);
        // The message starts with the plan's full path, then the line: the third line of the first
        // text is its steps, the fifth of the second its pool.
        const std::string expected = plan.string() + what;
        // The same plan goes through check-plan and through a real run, since both have to refuse
        // it with the same message and status 2.
        const StationRun check = RunStation({"check-plan", plan.string()}, rack.ports);
        EXPECT_EQ(check.status, 2);
        EXPECT_NE(check.err.find(expected), std::string::npos) << check.err;
        const StationRun run =
            RunStation(Args({"--plan", plan.string(), "--once"}, rack.PortArgs()), rack.ports);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    }
    // Counted after all the cases, so it covers every run above: a bad plan is found before a port
    // is used.
    EXPECT_EQ(rack.modules[0]->FramesSeen(), 0u);
}

TEST(StationProgram, AListSavedByASpreadsheetGivesTheModuleItsRow) {
    Rack rack(1);
    // Everything a spreadsheet may add is in here: a UTF-8 byte order mark, semicolons as
    // separators, quoted names, CRLF line ends and columns the station has no use for. The MAC has
    // no colons. The comment field holds a semicolon, doubled quotes and a line break, none of
    // which may end the field or the row, and the last row is all empty fields.
    rack.Write("units.csv",
               "\xEF\xBB\xBF\"Serial\";\"MAC\";\"IP\";\"Mask\";\"Gateway\";\"DNS1\";\"DNS2\";"
               "\"Comment\"\r\n"
               "S-1;001a2b3c4d01;192.168.0.21;255.255.255.0;192.168.0.1;8.8.8.8;0.0.0.0;"
               "\"first; \"\"good\"\"\r\nbatch\"\r\n"
               ";;;;;;;\r\n");
    const auto plan = rack.Write("plan.toml",
                                 "name = \"p\"\nkind = \"qrt\"\nsteps = [\"mac\", \"set-ip\", "
                                 "\"get-ip\"]\n[addresses]\nlist = \"units.csv\"\n");
    const StationRun run = RunStation(
        Args({"--plan", plan.string(), "--once", "--json"}, rack.PortArgs()), rack.ports);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 1u) << run.out;
    // Had the quoted semicolon or line break split the row, or the extra first column shifted it,
    // this would be another field's value or no address at all.
    EXPECT_EQ(units[0]["address"]["ip"], "192.168.0.21");
    EXPECT_EQ(units[0]["address"]["dns1"], "8.8.8.8");
}

// libpq's own form and a URL with one slash would have been SQLite files in the working folder:
// refused as usage errors before anything is opened, made or sent.
TEST(StationProgram, ALocationThatOnlyLooksLikeAStoreIsAUsageError) {
    Rack rack(1);
    const auto plan =
        rack.Write("plan.toml", "name = \"p\"\nkind = \"qrt\"\nsteps = [\"version\"]\n");
    for (const std::string db : {"host=db1 dbname=records", "postgresql:/db1/records",
                                 "postgres:db1", "mysql://db1/records"}) {
        const StationRun run = RunStation(
            Args({"--plan", plan.string(), "--once", "--db", db}, rack.PortArgs()), rack.ports);
        EXPECT_EQ(run.status, 2) << db << ": " << run.err;
        EXPECT_NE(run.err.find("as a records store:"), std::string::npos) << run.err;
        // Relative to the working folder, which is where a file named after the location would
        // appear if it were taken for a SQLite path.
        EXPECT_FALSE(std::filesystem::exists(db));
    }
    // The default store must not appear either: a location that is refused is not replaced by
    // another.
    EXPECT_FALSE(std::filesystem::exists(rack.DefaultStore()));
    EXPECT_EQ(rack.modules[0]->FramesSeen(), 0u);
}

TEST(StationProgram, TheStoreInUseIsNamedOnStandardErrorWithoutItsPassword) {
    Rack rack(1);
    const auto plan =
        rack.Write("plan.toml", "name = \"p\"\nkind = \"qrt\"\nsteps = [\"version\"]\n");
    const StationRun run = RunStation(
        Args({"--plan", plan.string(), "--once", "--json"}, rack.PortArgs()), rack.ports);
    EXPECT_EQ(run.status, 0) << run.err;
    // The match runs from the program's name to the line end, so nothing may follow the path on
    // that line.
    EXPECT_NE(
        run.err.find("zelk-qrt-station: records store " + rack.DefaultStore().string() + "\n"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.Units().size(), 1u);
}

TEST(StationProgram, APortThatCannotBeOpenedTestsNothingWithOnce) {
    Rack rack(2);
    const auto plan =
        rack.Write("plan.toml", "name = \"p\"\nkind = \"qrt\"\nsteps = [\"version\"]\n");
    // COM9 is asked for besides the two good ports. One port that does not open is enough to stop
    // the run, and the message writes it with two digits, as COM09.
    const StationRun run = RunStation(
        Args({"--plan", plan.string(), "--once", "--port", "COM9"}, rack.PortArgs()), rack.ports);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("cannot open COM09"), std::string::npos) << run.err;
    // The counts are unsigned, so a sum of zero means that neither of the two working modules was
    // sent anything.
    EXPECT_EQ(rack.modules[0]->FramesSeen() + rack.modules[1]->FramesSeen(), 0u);
}

}  // namespace
}  // namespace zelk::station::test
