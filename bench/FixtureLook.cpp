// A fixture's look and a station at rest. The look (a quiet Check MAC that also reads the MAC)
// against the Check Version it replaced, both on a module in memory: CPU per look. Then the real
// zelk-qrt-station with 16 fixtures on one SQLite store against a zelk-qrt-sim rack of 16 whose
// modules stay in: once every unit has passed, the station's CPU while it only looks (one look a
// fixture a second, its marks renewed each second), as a share of one core, from the kernel's
// accounting of the process. Run by hand, see docs/performance.md:
//   zelk_bench_fixture_look
// With ZELK_BENCH_IDLE_STORE=FILE the station starts on a copy of that SQLite store (a store of
// millions of runs, say) instead of a new one.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ModuleBehaviour.h"
#include "ProcessCpu.h"
#include "protocol/Frame.h"
#include "protocol/LogMemo.h"
#include "protocol/ModuleConsole.h"
#include "protocol/ModuleProtocol.h"
#include "station/FixtureLoop.h"

namespace {

using zelk::bench::CpuSeconds;
using zelk::bench::Spawn;
using zelk::bench::Stop;
using zelk::bench::WaitForLink;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A healthy QRT module in memory that answers each frame at once.
class MemoryModule final : public zelk::PortIo {
  public:
    int Read(std::uint8_t* buffer, std::size_t count) override {
        if (input_.empty()) return 0;
        std::size_t i = 0;
        for (; i < count && !input_.empty(); ++i) {
            buffer[i] = input_.front();
            input_.pop_front();
        }
        return 1;
    }
    int Write(const std::uint8_t* buffer, std::size_t count) override {
        input_.clear();
        const std::span<const std::uint8_t> frame(buffer, count);
        const auto reply = zelk::sim::Answer(zelk::sim::ModuleKind::Qrt, values_, network_,
                                             frame[1], frame.subspan(3, frame[2]));
        const auto answer = zelk::BuildFrame(reply.code, reply.data);
        input_.insert(input_.end(), answer.begin(), answer.end());
        return 1;
    }
    void WaitForInput(std::uint32_t) override {}

  private:
    zelk::sim::ModuleValues values_;
    zelk::sim::NetworkOctets network_ = zelk::sim::FactoryNetwork();
    std::deque<std::uint8_t> input_;
};

class NoMemo final : public zelk::LogMemo {
  public:
    void AppendLine(std::string_view) override {}
    std::size_t LineCount() const override { return 0; }
    void Clear() override {}
};

// The controls the former look, a quiet Check Version, read.
class QuietConsole final : public zelk::ModuleConsole {
  public:
    bool QrtChecked() const override { return true; }
    bool PdpSideSelected() const override { return false; }
    std::string OctetText(std::size_t) const override { return "0"; }
    void SetOctetText(std::size_t, const std::string&) override {}
    std::string MacText(std::size_t) const override { return "0"; }
    void SetMacText(std::size_t, const std::string&) override {}
    zelk::LogMemo& TxLog() override { return memo_; }
    zelk::LogMemo& RxLog() override { return memo_; }
    zelk::LogMemo& ResultMemo() override { return memo_; }

  private:
    NoMemo memo_;
};

void BM_LookCheckMac(benchmark::State& state) {
    MemoryModule module;
    zelk::station::Plan plan;
    for (auto _ : state) {
        auto look = zelk::station::LookAtFixture(plan, module, zelk::SystemTickCount);
        benchmark::DoNotOptimize(look);
    }
}
BENCHMARK(BM_LookCheckMac);

void BM_LookCheckVersionAsBefore(benchmark::State& state) {
    MemoryModule module;
    for (auto _ : state) {
        QuietConsole console;
        zelk::ModuleProtocol protocol(console, module, zelk::SystemTickCount);
        benchmark::DoNotOptimize(protocol.SendVersionCheck());
    }
}
BENCHMARK(BM_LookCheckVersionAsBefore);

constexpr int kFixtures = 16;
constexpr auto kMeasured = std::chrono::seconds(20);

// Arg 0: the modules stay in, the line kept open between looks. Arg 1: every unit is taken out
// 3 s after it was put in and none comes back: each look meets an empty fixture, opens the line
// afresh and lists the machine's ports to follow its COM link.
void BM_SixteenIdleFixturesOnOneStore(benchmark::State& state) {
    const bool empty = state.range(0) != 0;
    char pattern[] = "/tmp/zelk-bench-look.XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    const fs::path links = root / "ports";
    fs::create_directories(links);
    std::ofstream(root / "plan.toml") << "name = \"idle\"\nkind = \"qrt\"\n"
                                         "steps = [\"version\", \"mac\", \"set-ip\"]\n"
                                         "[addresses]\npool = \"10.30.0.10-10.30.0.99\"\n"
                                         "mask = \"255.255.255.0\"\n";
    const fs::path store = root / "records.sqlite";
    if (const char* kept = std::getenv("ZELK_BENCH_IDLE_STORE")) fs::copy_file(kept, store);
    double share = 0;
    for (auto _ : state) {
        std::vector<std::string> rackArgs{ZELK_QRT_SIM, "--rack", std::to_string(kFixtures),
                                          "--link", links.string()};
        if (empty)
            rackArgs.insert(rackArgs.end(),
                            {"--units", "--dwell", "3", "--dwell-fixed", "--gap", "3600"});
        const pid_t rack = Spawn(rackArgs, "/dev/null", (root / "rack.err").string());
        if (!WaitForLink(links / ("COM" + std::to_string(kFixtures)), std::chrono::seconds(20))) {
            Stop(rack, SIGTERM);
            state.SkipWithError("the simulator's rack did not start");
            break;
        }
        std::vector<std::string> args{ZELK_QRT_STATION, "--plan", (root / "plan.toml").string(),
                                      "--json",         "--db",   store.string()};
        for (int com = 1; com <= kFixtures; ++com)
            args.insert(args.end(), {"--port", "COM" + std::to_string(com)});
        const fs::path events = root / "station.err";
        const pid_t station =
            Spawn(args, "/dev/null", events.string(), {"ZELK_QRT_PORTS=" + links.string()});
        // At rest once every fixture's unit has passed.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::ifstream in(events);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            std::size_t passed = 0;
            for (auto at = text.find(" PASS"); at != std::string::npos;
                 at = text.find(" PASS", at + 1))
                ++passed;
            if (passed >= kFixtures || Clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::seconds(empty ? 6 : 2));
        const double before = CpuSeconds(station);
        const auto start = Clock::now();
        std::this_thread::sleep_for(kMeasured);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        share = (CpuSeconds(station) - before) / wall;
        state.SetIterationTime(wall);
        Stop(station, SIGINT);
        Stop(rack, SIGTERM);
    }
    state.counters["cpu_percent_of_a_core"] = share * 100;
    fs::remove_all(root);
}
BENCHMARK(BM_SixteenIdleFixturesOnOneStore)
    ->ArgName("empty")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
