// The version exchange over a real pseudo-terminal against a module stand-in on its own thread:
// round-trip latency and the client's CPU time per exchange, the CPU a silent time-out costs, and
// a plain poll()+read() loop doing the same exchange as the reference; and what opening the port
// and listing the machine's ports cost.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "protocol/ModuleProtocol.h"
#include "protocol/PortIo.h"
#include "serial/PortDiscovery.h"
#include "serial/Util.h"
#include "support/MemoryConsole.h"

namespace zelk {
namespace {

// The module's answer to the version check: model 0x01, version 0x10.
constexpr std::array<std::uint8_t, 7> kVersionReply = {0x02, 0xA0, 0x02, 0x01, 0x10, 0xB1, 0x03};
constexpr std::size_t kCommandLength = 5;

// The master side of a pseudo-terminal, answering every command frame with the version reply,
// or never answering at all.
class PtyModule {
  public:
    explicit PtyModule(bool silent) {
        std::array<char, 128> name{};
        if (openpty(&master_, &slave_, name.data(), nullptr, nullptr) != 0) return;
        path_ = name.data();
        thread_ = std::thread([this, silent] { Serve(silent); });
    }
    ~PtyModule() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    PtyModule(const PtyModule&) = delete;
    PtyModule& operator=(const PtyModule&) = delete;

    const std::string& SlavePath() const { return path_; }

    // Sends bytes to the client unasked.
    bool Send(const std::uint8_t* bytes, std::size_t count) const {
        return ::write(master_, bytes, count) == static_cast<ssize_t>(count);
    }

  private:
    void Serve(bool silent) {
        std::array<std::uint8_t, 256> buffer{};
        std::size_t pending = 0;
        pollfd p{master_, POLLIN, 0};
        while (!stop_) {
            if (::poll(&p, 1, 20) != 1) continue;
            const ssize_t n = ::read(master_, buffer.data(), buffer.size());
            if (n <= 0) continue;
            pending += static_cast<std::size_t>(n);
            for (; pending >= kCommandLength; pending -= kCommandLength) {
                if (silent) continue;
                if (::write(master_, kVersionReply.data(), kVersionReply.size()) < 0) return;
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool OpenOnModule(const PtyModule& module) {
    SetComPortDevices({{1, module.SlavePath()}});
    return OpenModulePort(1);
}

// The tool's side: Util's port opened on the stand-in's line, and the protocol over it.
struct Client {
    explicit Client(const PtyModule& module) : opened(OpenOnModule(module)) {}
    ~Client() { CloseComPort(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool opened;
    MemoryConsole console;
    ComPortIo port;
    ModuleProtocol protocol{console, port};
};

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_VersionExchange(benchmark::State& state) {
    PtyModule module(false);
    Client client(module);
    if (!client.opened) return state.SkipWithError("cannot open the pseudo-terminal");
    for (auto _ : state) {
        if (client.protocol.SendVersionCheck() != ResultOk) return state.SkipWithError("no reply");
    }
}
BENCHMARK(BM_VersionExchange)->Unit(benchmark::kMicrosecond);

// The same exchange as a plain C program would do it: purge, write, then poll() and read()
// whatever has arrived until the announced frame is complete.
void BM_ReferencePollRead(benchmark::State& state) {
    PtyModule module(false);
    const int fd = ::open(module.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return state.SkipWithError("cannot open the pseudo-terminal");
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    const std::array<std::uint8_t, kCommandLength> command = {0x02, 0xA0, 0x00, 0xA2, 0x03};
    std::array<std::uint8_t, 260> reply{};
    for (auto _ : state) {
        tcflush(fd, TCIOFLUSH);
        if (::write(fd, command.data(), command.size()) < 0) return state.SkipWithError("write");
        std::size_t got = 0;
        pollfd p{fd, POLLIN, 0};
        while (got < 3 || got < reply[2] + 5u) {
            if (::poll(&p, 1, 1000) != 1) return state.SkipWithError("no reply");
            const ssize_t n = ::read(fd, reply.data() + got, reply.size() - got);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(reply);
    }
    ::close(fd);
}
BENCHMARK(BM_ReferencePollRead)->Unit(benchmark::kMicrosecond);

// A command the module never answers: the whole 1000 ms time-out, and the CPU it costs.
void BM_SilentTimeout(benchmark::State& state) {
    PtyModule module(true);
    Client client(module);
    if (!client.opened) return state.SkipWithError("cannot open the pseudo-terminal");
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuBefore = ThreadCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        if (client.protocol.SendVersionCheck() != ResultTimeout) {
            return state.SkipWithError("answered");
        }
        cpu += ThreadCpuSeconds() - cpuBefore;
        wall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    }
    state.counters["cpu_percent_of_wait"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
}
BENCHMARK(BM_SilentTimeout)->Unit(benchmark::kMillisecond)->Iterations(3);

// What one ReadComPort call costs when the byte is already waiting: the one-byte read of the
// port's contract. Reception itself takes a reply's body with one ReadComPortWaiting call.
void BM_ReadComPortPerByte(benchmark::State& state) {
    PtyModule module(true);
    if (!OpenOnModule(module)) return state.SkipWithError("cannot open the pseudo-terminal");
    std::array<std::uint8_t, 64> block{};
    for (auto _ : state) {
        if (!module.Send(block.data(), block.size())) return state.SkipWithError("write");
        std::uint8_t byte = 0;
        for (std::size_t got = 0; got < block.size();) {
            const int read = ReadComPort(&byte, 1);
            if (read < 0) return state.SkipWithError("read");
            if (read == 1) {
                ++got;
            } else {
                WaitComPortInput(1000);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
    CloseComPort();
}
BENCHMARK(BM_ReadComPortPerByte)->Unit(benchmark::kMicrosecond);

// What every command's reopen of the port costs: the whole open sequence (open, settings read,
// lock, exclusive use, low-latency request, line settings, modem lines, purge, counters).
void BM_OpenModulePort(benchmark::State& state) {
    PtyModule module(true);
    if (!OpenOnModule(module)) return state.SkipWithError("cannot open the pseudo-terminal");
    for (auto _ : state) {
        if (!OpenModulePort(1)) return state.SkipWithError(OpenFailureText().c_str());
    }
    CloseComPort();
}
BENCHMARK(BM_OpenModulePort)->Unit(benchmark::kMicrosecond);

// What the port box's drop-down waits for: discovery of this machine's ports (stat and sysfs
// reads only, no device opened).
void BM_ListMachinePorts(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        found = ListMachinePorts().size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["ports"] = static_cast<double>(found);
}
BENCHMARK(BM_ListMachinePorts)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelk

BENCHMARK_MAIN();
