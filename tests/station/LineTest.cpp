// A line end to end: a seeded rack of simulated fixtures (zelk-qrt-sim --rack) whose units come and
// go, some of them defective, the real station testing them on the example plan into a real records
// store, and the store then held against the rack's unit log: every unit recorded once, every
// verdict the one its defect implies, no address on two modules. Once on SQLite with one station,
// once on the tests' own PostgreSQL server with two stations sharing the rack 4 + 4.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "StationTestSupport.h"
#include "records/PostgresServer.h"

namespace zelk::station::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFixtures = 8;
constexpr int kUnits = 150;
// Shorter than a line's: units stay in 3.5 s at least (long enough for a station's looks, a
// second apart, to find one that nobody tests), and until 1.5 s after their last command;
// fixtures are empty for 1 s; the LED test takes 0.2 s. About 5 s a unit: 150 units on 8
// fixtures in about a minute and a half.
const std::vector<std::string> kUnitTimes{"--dwell", "3.5", "--gap", "1", "--led-ms", "200"};
// Every defect a few times in 150 units; led-silent rarely, as each holds its fixture for 20 s
// (the LED test's time-out, twice).
constexpr const char* kDefects =
    "none=50,flaky=8,wrong-version=4,wrong-model=4,wrong-bic=4,wrong-xy=4,led-silent=2,"
    "refuses-set=4,forgets-settings=4,blank-mac=4,same-mac=6";
// A run that has not ended by then has failed; it is stopped instead of hanging ctest.
constexpr auto kRunLimit = 300s;

// One unit as the rack's log tells it.
struct LoggedUnit {
    std::string fixture;  // "COM3"
    std::string mac;
    std::string defect;  // empty: none
    double in = 0;
    double out = 1e18;  // still in when the rack stopped
    int records = 0;
    std::string ip;  // the address its record was given
};

std::vector<LoggedUnit> ReadUnitLog(const fs::path& file) {
    std::vector<LoggedUnit> units;
    std::map<std::string, std::size_t> inFixture;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const Json event = Json::parse(line);
        const std::string fixture = event["fixture"];
        if (event["event"] == "in") {
            inFixture[fixture] = units.size();
            LoggedUnit unit;
            unit.fixture = fixture;
            unit.mac = event["mac"];
            unit.defect = event["defect"].is_null() ? "" : event["defect"];
            unit.in = event["t"];
            units.push_back(unit);
        } else {
            units.at(inFixture.at(fixture)).out = event["t"];
        }
    }
    return units;
}

// "2027-01-02T04:07:37.824+01:00" in seconds since 1970.
double EpochSeconds(const std::string& iso) {
    std::tm tm{};
    int ms = 0, offsetHours = 0, offsetMinutes = 0;
    char sign = '+';
    std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &sign, &offsetHours, &offsetMinutes);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const int offset = (sign == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    return static_cast<double>(::timegm(&tm) - offset) + ms / 1000.0;
}

// "COM03" as the rack names it, "COM3".
std::string RackName(const std::string& port) {
    return "COM" + std::to_string(std::stoi(port.substr(3)));
}

// "COM3" as the station names it, "COM03".
std::string StationName(const std::string& fixture) {
    const int number = std::stoi(fixture.substr(3));
    return (number < 10 ? "COM0" : "COM") + std::to_string(number);
}

// The step a unit with `defect` fails at; empty when it passes.
std::string FailingStep(const std::string& defect) {
    static const std::map<std::string, std::string> steps{
        {"wrong-version", "version"},  {"wrong-model", "version"},
        {"wrong-bic", "bic"},          {"wrong-xy", "xy"},
        {"led-silent", "led"},         {"refuses-set", "set-ip"},
        {"forgets-settings", "get-ip"}};
    const auto found = steps.find(defect);
    return found == steps.end() ? "" : found->second;
}

// A station takes a unit from its budget a moment before the unit's record starts (the MAC is
// marked in between): a station whose last unit started less than this after a clone's may
// already have spent its budget when the clone was marked.
constexpr double kStartMargin = 1.0;

// Holds the store's records against the rack's units.
void CheckStore(const std::vector<Json>& records, std::vector<LoggedUnit>& units) {
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kUnits));
    // When each station started its last unit: every unit that came and went on its fixtures before
    // then must have been tested.
    std::map<std::string, double> lastStart;       // by station
    std::map<std::string, std::string> stationOf;  // by fixture
    for (const Json& record : records) {
        const double started = EpochSeconds(record["started"]);
        double& last = lastStart[record["station"]];
        last = std::max(last, started);
        stationOf[RackName(record["port"])] = record["station"];
    }
    // The unit a record is of; times from two clocks of one machine, each to the millisecond.
    const auto unitOf = [&](const Json& record) {
        const std::string fixture = RackName(record["port"]);
        const double started = EpochSeconds(record["started"]);
        return std::find_if(units.begin(), units.end(), [&](const LoggedUnit& u) {
            return u.fixture == fixture && u.in - 0.01 <= started && started <= u.out + 0.01;
        });
    };
    // When each unit's first run started: a MAC is marked under test from then on.
    std::map<const LoggedUnit*, double> markedSince;
    for (const Json& record : records) {
        const auto unit = unitOf(record);
        if (unit == units.end()) continue;
        const double started = EpochSeconds(record["started"]);
        const auto [at, first] = markedSince.emplace(&*unit, started);
        if (!first) at->second = std::min(at->second, started);
    }
    // The MACs given each address. A clone tested while its original was marked by no running
    // station is given its MAC's address, as a retest of the original would be: one MAC, one
    // address.
    std::map<std::string, std::set<std::string>> holders;  // by address
    std::map<std::string, int> tested;                     // by defect
    for (const Json& record : records) {
        const std::string fixture = RackName(record["port"]);
        const double started = EpochSeconds(record["started"]);
        const auto unit = unitOf(record);
        if (unit == units.end()) {
            ADD_FAILURE() << "a record of no unit the rack put in: " << record.dump();
            continue;
        }
        ++unit->records;
        ++tested[unit->defect.empty() ? "none" : unit->defect];
        const std::string what = fixture + " " + unit->mac + " (" +
                                 (unit->defect.empty() ? "none" : unit->defect) +
                                 "): " + record.dump();
        if (!record["mac"].is_null()) {
            EXPECT_EQ(record["mac"], unit->mac) << what;
        }
        if (!record["address"].is_null()) {
            unit->ip = record["address"]["ip"];
            holders[unit->ip].insert(unit->mac);
        }
        const std::string reason = record["reason"].is_string() ? record["reason"] : "";
        const Json& steps = record["steps"];
        const std::string lastStep = steps.empty() ? "" : steps.back()["command"];
        if (unit->defect.empty() || unit->defect == "flaky") {
            EXPECT_EQ(record["verdict"], "pass") << what;
            const bool retried = std::any_of(steps.begin(), steps.end(), [](const Json& step) {
                return step["tries"] == 2 && step["result"] == "ok";
            });
            EXPECT_EQ(retried, unit->defect == "flaky") << what;
        } else if (unit->defect == "blank-mac") {
            // It fails for its MAC before any address, also while another blank one is in.
            EXPECT_EQ(record["verdict"], "fail") << what;
            EXPECT_NE(reason.find("no usable MAC"), std::string::npos) << what;
            EXPECT_TRUE(record["address"].is_null()) << what;
        } else if (unit->defect == "same-mac") {
            // A clone of a unit in another fixture fails at once, naming that fixture.
            const auto original =
                std::find_if(units.begin(), units.end(), [&](const LoggedUnit& u) {
                    return u.mac == unit->mac && u.fixture != fixture && u.defect != "same-mac" &&
                           u.in <= unit->in && unit->in <= u.out;
                });
            if (original == units.end()) {
                ADD_FAILURE() << "a clone of no unit in another fixture: " << what;
                continue;
            }
            // An original whose station never started its unit before the clone's (stopping at
            // the end of the run) was never marked: then the clone is the one MAC under test.
            // Likewise once the original's station had started its last unit: its other fixtures
            // then end and clear their marks, the original's too.
            const auto marked = markedSince.find(&*original);
            if (marked == markedSince.end() || marked->second > started) continue;
            const auto originalStation = stationOf.find(original->fixture);
            if (originalStation == stationOf.end() ||
                lastStart[originalStation->second] < started + kStartMargin)
                continue;
            const std::string times = " (the original on " + original->fixture + " in at " +
                                      std::to_string(original->in) + ", out at " +
                                      std::to_string(original->out) + "; the clone in at " +
                                      std::to_string(unit->in) + ")";
            EXPECT_EQ(record["verdict"], "fail") << what << times;
            EXPECT_NE(reason.find(StationName(original->fixture)), std::string::npos) << what;
            EXPECT_TRUE(record["address"].is_null()) << what;
        } else {
            EXPECT_EQ(record["verdict"], "fail") << what;
            EXPECT_EQ(lastStep, FailingStep(unit->defect)) << what;
        }
    }
    for (const LoggedUnit& unit : units) {
        const auto station = stationOf.find(unit.fixture);
        const bool due = station != stationOf.end() && unit.out < lastStart[station->second];
        EXPECT_LE(unit.records, 1) << unit.fixture << " " << unit.mac << " tested twice";
        if (due) {
            EXPECT_EQ(unit.records, 1) << unit.fixture << " " << unit.mac << " untested";
        }
    }
    for (const auto& [ip, macs] : holders) {
        EXPECT_EQ(macs.size(), 1u) << ip << " given to " << macs.size() << " MACs";
    }
    std::string summary;
    for (const auto& [defect, count] : tested)
        summary += " " + defect + "=" + std::to_string(count);
    std::printf("units tested by defect:%s\n", summary.c_str());
}

// A rack of the line's fixtures as its own process, ready once every link stands.
class LineRack {
  public:
    explicit LineRack(const fs::path& root)
        : ports(root / "ports"),
          unitLog(root / "units.jsonl"),
          child_(Args(root), ports, ZELK_QRT_SIM) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::is_symlink(ports / ("COM" + std::to_string(kFixtures))) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ~LineRack() { Stop(); }
    void Stop() {
        if (stopped_) return;
        stopped_ = true;
        child_.Signal(SIGTERM);
        EXPECT_EQ(child_.Finish().status, 0);
    }

    fs::path ports;
    fs::path unitLog;

  private:
    std::vector<std::string> Args(const fs::path& root) const {
        std::vector<std::string> args{"--rack",
                                      std::to_string(kFixtures),
                                      "--link",
                                      (root / "ports").string(),
                                      "--units",
                                      "--defects",
                                      kDefects,
                                      "--seed",
                                      "27",
                                      "--unit-log",
                                      (root / "units.jsonl").string()};
        args.insert(args.end(), kUnitTimes.begin(), kUnitTimes.end());
        return args;
    }
    StationChild child_;
    bool stopped_ = false;
};

// A station on `fixtures` (COM numbers) of the rack, starting `units` units at most; stopped if it
// has not ended within kRunLimit.
StationRun RunLineStation(const LineRack& rack, const std::string& name,
                          const std::vector<int>& fixtures, int units, const std::string& store) {
    std::vector<std::string> args{"--plan",  ZELK_EXAMPLE_PLAN,    "--db", store, "--station", name,
                                  "--units", std::to_string(units)};
    for (int com : fixtures) {
        args.push_back("--port");
        args.push_back("COM" + std::to_string(com));
    }
    StationChild station(args, rack.ports);
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, kRunLimit, [&] { return done; })) station.Signal(SIGTERM);
    });
    StationRun run = station.Finish();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
    return run;
}

class LineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-line-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    std::vector<Json> Records(const std::string& store) const {
        const StationRun run =
            StationChild({"records", "--db", store, "--json"}, root / "ports").Finish();
        EXPECT_EQ(run.status, 0) << run.err;
        return run.Units();
    }

    fs::path root;
};

TEST_F(LineTest, VerdictsMatchTheDefectsOnOneStationWithSqlite) {
    const std::string store = (root / "records.sqlite").string();
    LineRack rack(root);
    const StationRun run = RunLineStation(rack, "line", {1, 2, 3, 4, 5, 6, 7, 8}, kUnits, store);
    rack.Stop();
    EXPECT_EQ(run.status, 1) << run.err;  // some units failed, as their defects make them
    std::vector<LoggedUnit> units = ReadUnitLog(rack.unitLog);
    CheckStore(Records(store), units);
}

TEST_F(LineTest, VerdictsMatchTheDefectsOnTwoStationsSharingPostgres) {
    testing::PostgresServer server;
    LineRack rack(root);
    StationRun first, second;
    std::thread other([&] {
        second = RunLineStation(rack, "line-b", {5, 6, 7, 8}, kUnits / 2, server.Url());
    });
    first = RunLineStation(rack, "line-a", {1, 2, 3, 4}, kUnits - kUnits / 2, server.Url());
    other.join();
    rack.Stop();
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_EQ(second.status, 1) << second.err;
    std::vector<LoggedUnit> units = ReadUnitLog(rack.unitLog);
    CheckStore(Records(server.Url()), units);
}

}  // namespace
}  // namespace zelk::station::test
