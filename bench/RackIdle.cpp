// The rack at rest: one zelk-qrt-sim process serving 60 modules while a station looks at each
// once a second (a Check MAC, as a fixture's look) and no unit is under test. Measures the CPU
// the simulator process spends, as a share of one core, from the kernel's accounting of the
// process (/proc/PID/stat: user and system time of every thread). Two forms: the modules always
// in, and units that come and go (--units, the default dwell and gap), where a look at an empty
// fixture goes unanswered. Run by hand, see docs/performance.md:
//   zelk_bench_rack [--benchmark_min_time=...]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ProcessCpu.h"

namespace {

using zelk::bench::CpuSeconds;
using zelk::bench::Spawn;
using zelk::bench::Stop;
using zelk::bench::WaitForLink;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kModules = 60;
constexpr auto kMeasured = std::chrono::seconds(20);
const std::vector<std::uint8_t> kMacCommand{0x02, 0xE2, 0x00, 0xE0, 0x03};

// The simulator's rack as a child process; ready once every link stands.
class RackProcess {
  public:
    RackProcess(const fs::path& links, bool units) {
        std::vector<std::string> args{ZELK_QRT_SIM, "--rack", std::to_string(kModules), "--link",
                                      links.string()};
        if (units) args.push_back("--units");
        pid_ = Spawn(args, "/dev/null");
        WaitForLink(links / ("COM" + std::to_string(kModules)), std::chrono::seconds(20));
    }
    ~RackProcess() { Stop(pid_, SIGTERM); }
    RackProcess(const RackProcess&) = delete;
    RackProcess& operator=(const RackProcess&) = delete;
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The station's side: every fixture's port open, a look at each once a second.
class Looker {
  public:
    explicit Looker(const fs::path& links) {
        for (int com = 1; com <= kModules; ++com) {
            const fs::path link = links / ("COM" + std::to_string(com));
            const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            termios tio{};
            ::tcgetattr(fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
            fds_.push_back(fd);
        }
    }
    ~Looker() {
        for (int fd : fds_) ::close(fd);
    }
    // One round: a look at every fixture, then whatever answers within the look's time-out.
    int Round() {
        for (int fd : fds_) {
            ::tcflush(fd, TCIFLUSH);
            [[maybe_unused]] ssize_t n = ::write(fd, kMacCommand.data(), kMacCommand.size());
        }
        int answered = 0;
        std::vector<std::size_t> got(fds_.size(), 0);
        const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
        while (answered < kModules && Clock::now() < deadline) {
            std::vector<pollfd> polled;
            for (int fd : fds_) polled.push_back(pollfd{fd, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if ((polled[i].revents & POLLIN) == 0) continue;
                std::uint8_t buffer[64];
                const ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
                if (n <= 0) continue;
                const bool whole = got[i] < 11 && got[i] + static_cast<std::size_t>(n) >= 11;
                got[i] += static_cast<std::size_t>(n);
                answered += whole;
            }
        }
        return answered;
    }

  private:
    std::vector<int> fds_;
};

void BM_RackOfSixtyWhileLooked(benchmark::State& state) {
    const bool units = state.range(0) != 0;
    char pattern[] = "/tmp/zelk-bench-rack.XXXXXX";
    const fs::path links = ::mkdtemp(pattern);
    double share = 0;
    long long answers = 0, looks = 0;
    for (auto _ : state) {
        RackProcess rack(links, units);
        Looker looker(links);
        looker.Round();  // every line opened and served once before the measurement
        const double cpuBefore = CpuSeconds(rack.Pid());
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < kMeasured) {
            answers += looker.Round();
            looks += kModules;
            next += std::chrono::seconds(1);
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        share = (CpuSeconds(rack.Pid()) - cpuBefore) / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent_of_a_core"] = share * 100;
    state.counters["looks_per_s"] =
        benchmark::Counter(static_cast<double>(looks) / std::chrono::seconds(kMeasured).count());
    state.counters["answered_percent"] =
        looks == 0 ? 0 : 100.0 * static_cast<double>(answers) / static_cast<double>(looks);
    fs::remove_all(links);
}
BENCHMARK(BM_RackOfSixtyWhileLooked)
    ->ArgName("units")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
