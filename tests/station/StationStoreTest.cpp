// The station writing to a real records store: an SQLite file (the default one or --db PATH),
// and a PostgreSQL server that is out of reach at start, restarts, ends the station's
// connections, or sits behind a path gone silent.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <pqxx/pqxx>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StationTestSupport.h"
#include "records/PostgresServer.h"
#include "records/TcpRelay.h"

namespace zelk::station::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPoolPlan = R"(name = "pool test"
kind = "qrt"
steps = ["version", "mac", "set-ip", "get-ip"]
[expect]
model = "VRB-1150"
[addresses]
pool = "192.168.10.100-192.168.10.104"
mask = "255.255.255.0"
gateway = "192.168.10.1"
)";

std::vector<std::string> Args(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

std::vector<Json> ByPort(std::vector<Json> units) {
    std::sort(units.begin(), units.end(),
              [](const Json& a, const Json& b) { return a["port"] < b["port"]; });
    return units;
}

// `records ARGS...` through the program that reads the store.
StationRun Records(const Rack& rack, const std::vector<std::string>& args) {
    return RunStation(Args({"records"}, args), rack.ports);
}

TEST(StationStore, TheUnitsOfARunReadBackFromTheSqliteStoreAsTheStationPrintedThem) {
    Rack rack(2);
    const auto plan = rack.Write("plan.toml", kPoolPlan);
    // A folder that does not exist yet: it is made.
    const fs::path db = rack.root / "line" / "records" / "l1.sqlite";
    const StationRun run = RunStation(
        Args({"--plan", plan.string(), "--once", "--json", "--db", db.string()}, rack.PortArgs()),
        rack.ports);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(db));
    EXPECT_FALSE(fs::exists(rack.DefaultStore())) << "--db names the only store written";

    const StationRun read = Records(rack, {"--db", db.string(), "--json"});
    ASSERT_EQ(read.status, 0) << read.err;
    const auto printed = ByPort(run.Units());
    const auto stored = ByPort(read.Units());
    ASSERT_EQ(printed.size(), 2u) << run.out;
    EXPECT_EQ(stored, printed);
    // The two fixtures race for the pool: which one gets the lowest address is theirs to settle.
    const std::set<std::string> addresses{stored[0]["address"]["ip"].get<std::string>(),
                                          stored[1]["address"]["ip"].get<std::string>()};
    EXPECT_EQ(addresses, (std::set<std::string>{"192.168.10.100", "192.168.10.101"}));
}

TEST(StationStore, WithoutDbTheUnitsGoToTheDefaultStoreAndItsPoolOutlivesTheRun) {
    Rack rack(1);
    const auto plan = rack.Write("plan.toml", kPoolPlan);
    const auto args = Args({"--plan", plan.string(), "--once", "--json"}, rack.PortArgs());
    const StationRun first = RunStation(args, rack.ports);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(fs::exists(rack.DefaultStore()));
    // The same module tested again by a new process gets its address again from the store.
    const StationRun second = RunStation(args, rack.ports);
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_EQ(first.Units().size(), 1u);
    ASSERT_EQ(second.Units().size(), 1u);
    EXPECT_EQ(second.Units()[0]["address"], first.Units()[0]["address"]);

    const StationRun read = Records(rack, {"--json"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.Units().size(), 2u) << read.out;
}

TEST(StationStore, OnceWithAServerOutOfReachTestsNothingAndNeverShowsThePassword) {
    Rack rack(1);
    const auto plan = rack.Write("plan.toml", kPoolPlan);
    // Port 1 of this machine: nothing listens there, the connection is refused at once.
    const StationRun run = RunStation(Args({"--plan", plan.string(), "--once", "--db",
                                            "postgresql://zelk:n0t-Sh0wn@127.0.0.1:1/records"},
                                           rack.PortArgs()),
                                      rack.ports);
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.err.find("the records store cannot be reached"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("postgresql://zelk:***@127.0.0.1:1/records"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("n0t-Sh0wn"), std::string::npos) << run.err;
    EXPECT_EQ(rack.modules[0]->FramesSeen(), 0u);
}

TEST(StationStore, TheLoopWaitsForAServerDownAtStartAndRecordsItsUnitOnceItIsBack) {
    Rack rack(1);
    const auto plan = rack.Write("plan.toml", kPoolPlan);
    testing::PostgresServer server;
    server.Stop();
    StationChild station(
        Args({"--plan", plan.string(), "--json", "--units", "1", "--db", server.Url()},
             rack.PortArgs()),
        rack.ports);
    ASSERT_TRUE(station.WaitForEvent("records store unreachable"));
    EXPECT_EQ(rack.modules[0]->FramesSeen(), 0u) << "no unit starts while the store is away";
    server.Start();
    const StationRun run = station.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(server.Password()), std::string::npos) << run.err;
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 1u) << run.out << run.err;
    EXPECT_EQ(units[0]["verdict"], "pass");

    const StationRun read = Records(rack, {"--db", server.Url(), "--json"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.Units(), units);
}

// The server restarts while a unit runs and is back within --store-wait: the unit's store call
// waits for it (the row says so), the unit passes, recorded once, with the pool's first address.
TEST(StationStore, AServerRestartedDuringAUnitIsWaitedForAndTheUnitRecordedOnce) {
    Rack rack(1, 1500);
    const auto plan = rack.Write("plan.toml", R"(name = "pool test"
kind = "qrt"
steps = ["version", "led", "mac", "set-ip", "get-ip"]
[addresses]
pool = "192.168.10.100-192.168.10.104"
mask = "255.255.255.0"
gateway = "192.168.10.1"
)");
    testing::PostgresServer server;
    StationChild station(
        Args({"--plan", plan.string(), "--json", "--units", "1", "--db", server.Url()},
             rack.PortArgs()),
        rack.ports);
    ASSERT_TRUE(station.WaitForEvent("running led"));
    server.Stop();
    ASSERT_TRUE(station.WaitForEvent("records store unreachable: retrying ("));
    server.Start();
    const StationRun run = station.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 1u) << run.out << run.err;
    EXPECT_EQ(units[0]["verdict"], "pass") << units[0].dump();
    EXPECT_EQ(units[0]["address"]["ip"], "192.168.10.100");
    const StationRun read = Records(rack, {"--db", server.Url(), "--json"});
    ASSERT_EQ(read.status, 0) << read.err;
    ASSERT_EQ(read.Units().size(), 1u);
    EXPECT_EQ(read.Units()[0]["unit_id"], units[0]["unit_id"]);
}

// An administrator ends the station's connections while a unit runs, the server staying up:
// the stale connections are replaced before anything is sent on them, and the unit passes,
// recorded once.
TEST(StationStore, ConnectionsEndedByTheServerDuringAUnitLoseNothing) {
    Rack rack(1, 1500);
    const auto plan = rack.Write("plan.toml", R"(name = "pool test"
kind = "qrt"
steps = ["version", "led", "mac", "set-ip", "get-ip"]
[addresses]
pool = "192.168.10.100-192.168.10.104"
mask = "255.255.255.0"
gateway = "192.168.10.1"
)");
    testing::PostgresServer server;
    StationChild station(
        Args({"--plan", plan.string(), "--json", "--units", "1", "--db", server.Url()},
             rack.PortArgs()),
        rack.ports);
    ASSERT_TRUE(station.WaitForEvent("running led"));
    {
        pqxx::connection admin(server.Url("postgres", true));
        pqxx::nontransaction(admin).exec(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = 'records'");
    }
    const StationRun run = station.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto units = run.Units();
    ASSERT_EQ(units.size(), 1u) << run.out << run.err;
    EXPECT_EQ(units[0]["verdict"], "pass") << units[0].dump();
    const StationRun read = Records(rack, {"--db", server.Url(), "--json"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.Units().size(), 1u);
}

// The store's path goes silent (a relay whose backend died) while a unit runs: Ctrl-C still ends
// the station within 5 s, the aborted unit getting one short attempt to be recorded; a second
// Ctrl-C ends it at once.
TEST(StationStore, CtrlCEndsTheStationWithinFiveSecondsWhateverTheStoreDoes) {
    testing::PostgresServer server;
    for (const int signals : {1, 2}) {
        Rack rack(1, 10'000);
        const auto plan = rack.Write(
            "plan.toml", "name = \"p\"\nkind = \"qrt\"\nsteps = [\"version\", \"led\"]\n");
        testing::TcpRelay path(server.Folder() + "/.s.PGSQL.5432");
        // The station as a sanitized build: libpqxx 6.4 leaves a result unfreed when a connection
        // breaks under it, as tests/support/SanitizerOptions.cpp says for the test programs.
        const auto suppressions = rack.Write("lsan.supp", "leak:libpq\n");
        ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions.string()).c_str(), 1);
        StationChild station(Args({"--plan", plan.string(), "--json", "--db",
                                   testing::RelayedUrl(server.Password(), path)},
                                  rack.PortArgs()),
                             rack.ports);
        ::unsetenv("LSAN_OPTIONS");
        ASSERT_TRUE(station.WaitForEvent("running led"));
        path.Stall();
        const auto signalled = std::chrono::steady_clock::now();
        station.Signal(SIGINT);
        if (signals == 2) {
            // Apart, so that the second is not merged into the first while it is pending.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            station.Signal(SIGINT);
        }
        const StationRun run = station.Finish();
        const auto took = std::chrono::steady_clock::now() - signalled;
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_LT(took, std::chrono::seconds(signals == 1 ? 5 : 1)) << run.err;
        if (signals == 1) {
            const auto units = run.Units();
            ASSERT_EQ(units.size(), 1u) << run.out << run.err;
            EXPECT_EQ(units[0]["verdict"], "aborted");
            EXPECT_NE(units[0]["reason"].get<std::string>().find("interrupted, NOT RECORDED: "),
                      std::string::npos)
                << units[0]["reason"];
        }
    }
}

// A unit list edited between two runs moves 10.0.0.21 from the module on COM01 to the one on
// COM02: check-plan --db names the row before the line starts, the store refuses it to COM02's
// module, COM01's module gets its new row's address and gives the old one up, and a release on
// purpose gives that back too.
TEST(StationStore, AListEditedBetweenRunsIsCheckedAgainstTheStoreThatKnowsWhoGotEachAddress) {
    Rack rack(2);
    const auto plan = rack.Write("plan.toml", R"(name = "list"
kind = "qrt"
steps = ["mac", "set-ip", "get-ip"]
[addresses]
list = "units.csv"
)");
    const std::string db = (rack.root / "records.sqlite").string();
    const auto list = [&](const std::string& rows) {
        rack.Write("units.csv", "mac,ip,mask,gateway,dns1,dns2\n" + rows);
    };
    const auto once = [&](int port) {
        return RunStation({"--plan", plan.string(), "--once", "--json", "--db", db, "--port",
                           "COM0" + std::to_string(port)},
                          rack.ports);
    };
    list("00:1A:2B:3C:4D:01,10.0.0.21,255.255.255.0,10.0.0.1,10.0.0.1,0.0.0.0\n");
    ASSERT_EQ(once(1).status, 0);

    list(
        "00:1A:2B:3C:4D:02,10.0.0.21,255.255.255.0,10.0.0.1,10.0.0.1,0.0.0.0\n"
        "00:1A:2B:3C:4D:01,10.0.0.22,255.255.255.0,10.0.0.1,10.0.0.1,0.0.0.0\n");
    const StationRun checked = RunStation({"check-plan", plan.string(), "--db", db}, rack.ports);
    EXPECT_EQ(checked.status, 2);
    EXPECT_NE(checked.err.find("units.csv: 00:1A:2B:3C:4D:02: 10.0.0.21 of units.csv belongs to "
                               "00:1A:2B:3C:4D:01 since "),
              std::string::npos)
        << checked.err;

    const StationRun refused = once(2);
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(refused.Units().size(), 1u) << refused.err;
    EXPECT_NE(refused.Units()[0]["reason"].get<std::string>().find(
                  "10.0.0.21 of units.csv belongs to 00:1A:2B:3C:4D:01"),
              std::string::npos);
    EXPECT_EQ(refused.Units()[0]["address"], nullptr);

    const StationRun moved = once(1);
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.Units()[0]["address"]["ip"], "10.0.0.22");
    EXPECT_EQ(RunStation({"check-plan", plan.string(), "--db", db}, rack.ports).status, 0);
    ASSERT_EQ(once(2).status, 0);

    const StationRun released = RunStation(
        {"release", "--db", db, "--mac", "001a2b3c4d01", "--reason", "scrapped"}, rack.ports);
    EXPECT_EQ(released.status, 0) << released.err;
    EXPECT_EQ(released.out, "released 10.0.0.22 of 00:1A:2B:3C:4D:01\n");
    const StationRun again = RunStation(
        {"release", "--db", db, "--ip", "10.0.0.22", "--reason", "scrapped"}, rack.ports);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(RunStation({"release", "--db", db, "--ip", "10.0.0.22"}, rack.ports).status, 2);
}

}  // namespace
}  // namespace zelk::station::test
