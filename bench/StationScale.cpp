// The station at scale: N simulated modules at wire speed (each its own zelk-qrt-sim process,
// --paced, a 2 s LED test) on N fixtures, running the example plan with --once. Measures the
// wall time of the units on N fixtures against one unit alone, and the CPU the station process
// spends (its own rusage: the simulators are other processes). Run by hand, see
// docs/performance.md:
//   zelk_bench_station [--fixtures 16] [--rounds 3] [--led-ms 2000]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace {

using zelk::bench::Spawn;
using zelk::bench::WaitForLink;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The example plan of the station's documentation, its expectations those of the simulator's
// module, and each fixture's module in the list.
constexpr const char* kPlan = R"(name = "QRT final test"
kind = "qrt"
side = "pc"
retries = 1
steps = ["version", "bic", "xy", "led", "mac", "set-ip", "get-ip"]

[expect]
model = "VRB-1150"
version = ["10AB0001", "10AB0002"]

[addresses]
list = "units.csv"
)";

// The MAC of fixture `n`'s module: each its own, since one MAC under test on two fixtures at
// once is refused.
std::string FixtureMac(int n, bool colons) {
    char text[18];
    std::snprintf(text, sizeof text, colons ? "00:1A:2B:3C:%02X:%02X" : "001A2B3C%02X%02X",
                  (n >> 8) & 0xff, n & 0xff);
    return text;
}

// One list row per fixture's module.
std::string UnitList(int fixtures) {
    std::string list = "mac,ip,mask,gateway,dns1,dns2\n";
    for (int n = 1; n <= fixtures; ++n) {
        list += FixtureMac(n, true) + ",192.168.10." + std::to_string(20 + n) +
                ",255.255.255.0,192.168.10.1,192.168.10.1,0.0.0.0\n";
    }
    return list;
}

// main accepts 1 to 60 fixtures, at least one round and no negative LED time. The later arithmetic
// leans on this: Median needs a value, and the CPU time is divided by the fixtures.
struct Options {
    int fixtures = 16;
    int rounds = 3;
    int ledMs = 2000;
};

// A rack of simulator processes, linked as COM1 ... COMn.
class Rack {
  public:
    Rack(const fs::path& root, int count, int ledMs) : ports_(root / "ports") {
        for (int i = 1; i <= count; ++i) {
            const std::string log = (root / ("sim" + std::to_string(i) + ".log")).string();
            pids_.push_back(Spawn({ZELK_QRT_SIM, "--kind", "qrt", "--paced", "--led-ms",
                                   std::to_string(ledMs), "--mac", FixtureMac(i, false), "--link",
                                   ports_.string(), "--com", std::to_string(i)},
                                  "/dev/null", log));
        }
        // Ready once every link is there; a simulator that never makes one ends the run.
        for (int i = 1; i <= count; ++i) {
            if (!WaitForLink(ports_ / ("COM" + std::to_string(i)), std::chrono::seconds(30))) {
                std::fprintf(stderr, "simulator COM%d did not start\n", i);
                std::exit(1);
            }
        }
    }
    ~Rack() {
        for (const pid_t pid : pids_) ::kill(pid, SIGTERM);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    const fs::path& Ports() const { return ports_; }

  private:
    fs::path ports_;
    std::vector<pid_t> pids_;
};

struct Run {
    double wallS = 0;  // the station process, start to exit
    double cpuMs = 0;  // its user + system time
    long maxRssKb = 0;
    int passed = 0;
    int units = 0;
};

// For example, 1 s and 250000 us give 1.25.
double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs the station once on COM1 up to COM<fixtures> and returns only if every one of those units
// passed, so the medians never include a failed run.
Run RunStation(const fs::path& root, const fs::path& ports, int fixtures) {
    // Every run is given the same records.sqlite, so later runs work on a store that earlier ones
    // have used.
    std::vector<std::string> args{
        ZELK_QRT_STATION, "--plan", (root / "plan.toml").string(),     "--once",
        "--json",         "--db",   (root / "records.sqlite").string()};
    // Counts from 1 as the rack does; three fixtures give --port COM1 --port COM2 --port COM3.
    for (int i = 1; i <= fixtures; ++i) {
        args.push_back("--port");
        args.push_back("COM" + std::to_string(i));
    }
    const std::string out = (root / "station.jsonl").string();
    // Taken before the spawn, so the station's start-up is part of the wall time.
    const auto start = Clock::now();
    const pid_t pid =
        Spawn(args, out, (root / "station.err").string(), {"ZELK_QRT_PORTS=" + ports.string()});
    int status = 0;
    // wait4 fills this with the usage of this one child; getrusage for children would add up all
    // those already waited for.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Run run;
    run.wallS = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuMs = (Seconds(usage.ru_utime) + Seconds(usage.ru_stime)) * 1000.0;
    run.maxRssKb = usage.ru_maxrss;
    // Read only after the station has ended, so the output is complete, and it holds this run
    // alone because Spawn truncated the file.
    std::ifstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        ++run.units;
        // Matches the exact text without spaces; a change in how the station spaces its JSON would
        // make every unit count as not passed.
        if (line.find("\"verdict\":\"pass\"") != std::string::npos) ++run.passed;
    }
    // Compared with the fixtures asked for, not the lines read, so a unit that printed no line
    // also stops the measurement.
    if (run.passed != fixtures) {
        std::fprintf(stderr, "%d of %d units passed; see %s\n", run.passed, fixtures,
                     (root / "station.err").c_str());
        std::exit(1);
    }
    return run;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives 3. The list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--fixtures" && value >= 1 && value <= 60) {
            options.fixtures = value;
        } else if (name == "--rounds" && value >= 1) {
            options.rounds = value;
        } else if (name == "--led-ms" && value >= 0) {
            options.ledMs = value;
        } else {
            std::fprintf(
                stderr, "usage: zelk_bench_station [--fixtures 1-60] [--rounds N] [--led-ms MS]\n");
            return 2;
        }
    }
    char pattern[] = "/tmp/zelk-bench-station.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    std::ofstream(root / "plan.toml") << kPlan;
    std::ofstream(root / "units.csv") << UnitList(options.fixtures);

    std::vector<double> aloneWall, aloneCpu, rackWall, rackCpu;
    long rackRss = 0;
    {
        Rack rack(root, options.fixtures, options.ledMs);
        for (int round = 0; round < options.rounds; ++round) {
            // Alternated, so that a change in the machine's load falls on both alike.
            const Run alone = RunStation(root, rack.Ports(), 1);
            aloneWall.push_back(alone.wallS);
            aloneCpu.push_back(alone.cpuMs);
            const Run all = RunStation(root, rack.Ports(), options.fixtures);
            rackWall.push_back(all.wallS);
            rackCpu.push_back(all.cpuMs);
            rackRss = std::max(rackRss, all.maxRssKb);
            std::printf("round %d: 1 fixture %.3f s %.1f ms CPU; %d fixtures %.3f s %.1f ms CPU\n",
                        round + 1, alone.wallS, alone.cpuMs, options.fixtures, all.wallS,
                        all.cpuMs);
        }
    }
    const double ratio = Median(rackWall) / Median(aloneWall);
    const double perUnit = Median(rackCpu) / options.fixtures;
    const double marginal = options.fixtures > 1
                                ? (Median(rackCpu) - Median(aloneCpu)) / (options.fixtures - 1)
                                : Median(aloneCpu);
    std::printf("medians of %d rounds, LED test %d ms, paced:\n", options.rounds, options.ledMs);
    std::printf("  one unit alone:        %.3f s wall, %.1f ms CPU (start-up included)\n",
                Median(aloneWall), Median(aloneCpu));
    std::printf("  one unit on each of %d: %.3f s wall, %.1f ms CPU, max RSS %ld kB\n",
                options.fixtures, Median(rackWall), Median(rackCpu), rackRss);
    std::printf("  wall ratio:            %.3fx (at most 1.10x)\n", ratio);
    std::printf(
        "  CPU per unit:          %.2f ms all in, %.2f ms each unit beyond the first "
        "(under 5 ms)\n",
        perUnit, marginal);
    fs::remove_all(root);
    return ratio <= 1.10 && perUnit < 5.0 ? 0 : 1;
}
