// zelk-qrt-sim: a simulated ZELK / QRT module on a pseudo-terminal, for learning the tool,
// reproducing faults and driving end-to-end tests. See docs/simulator.md.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Control.h"
#include "ModuleSimulator.h"
#include "PortLink.h"
#include "protocol/Frame.h"
#include "version/Version.h"

namespace {

using namespace zelk::sim;

constexpr const char* kUsage =
    "usage: zelk-qrt-sim [--kind qrt|zelk] [--link DIR --com N] [--paced] [--led-ms MS]\n"
    "                    [--module-version HEX16] [--model N] [--bic N] [--fault FAULT]...\n"
    "                    [--log] [--faults MIX [--seed S] [--fault-log FILE]]\n"
    "       zelk-qrt-sim --version | --help\n"
    "Serves a simulated module on a new pseudo-terminal and prints \"COM<N> = <device>\".\n"
    "With --link, DIR/COM<N> points at the device while the simulator runs (COM1 by default).\n"
    "FAULT is a fault as on the control channel, e.g. --fault silent, --fault cut=4.\n"
    "MIX picks a fault for every command frame by weight, e.g. none=80,silent=2,cut=3 or all\n"
    "(none silent refuse check-error bad-check short overlong cut garbage trailing\n"
    "delay-below delay-above late-reply); S seeds it (1 by default); FILE gets one JSON\n"
    "line a frame.\n"
    "Reads control commands on stdin; stops on SIGINT or SIGTERM (or 'quit').\n\n";

struct Options {
    SimulatorSettings settings;
    std::optional<std::string> linkDir;
    int com = 1;
    bool log = false;
    std::optional<std::string> faultLog;
};

// Self-pipe: signals and the serving thread's hang-up wake the main loop.
int gWakeWrite = -1;

void Wake(int) {
    const char c = 'w';
    [[maybe_unused]] ssize_t n = ::write(gWakeWrite, &c, 1);
}

bool Fail(const std::string& text) {
    std::cerr << "zelk-qrt-sim: " << text << '\n';
    return false;
}

// The exit status of a start-up that failed after the options were read.
int StartFailed(const std::string& text) {
    Fail(text);
    return 1;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << kControlHelp;
            std::exit(0);
        }
        if (arg == "--version") {
            std::cout << "zelk-qrt-sim " << zelk::kToolVersion << '\n';
            std::exit(0);
        }
        if (arg == "--paced" || arg == "--log") {
            (arg == "--log" ? options.log : options.settings.paced) = true;
            continue;
        }
        if (i + 1 == args.size()) return Fail(arg + " needs a value (see --help)");
        const std::string& value = args[++i];
        if (arg == "--link") {
            options.linkDir = value;
        } else if (arg == "--com") {
            options.com = std::atoi(value.c_str());
            if (options.com < 1 || options.com > 60) return Fail("--com takes 1 to 60");
        } else if (arg == "--faults") {
            std::string error;
            const std::optional<FaultMix> mix = ParseFaultMix(value, error);
            if (!mix) return Fail("--faults: " + error);
            options.settings.mix = *mix;
        } else if (arg == "--seed") {
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), options.settings.seed);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
                return Fail("--seed takes a whole number, 0 to 18446744073709551615");
            }
        } else if (arg == "--fault-log") {
            options.faultLog = value;
        } else if (arg == "--kind" || arg == "--led-ms" || arg == "--module-version" ||
                   arg == "--model" || arg == "--bic" || arg == "--fault") {
            // Each of these is the control command of the same name; the module's version
            // is "version" there, which on the command line is the program's own.
            const std::string setting = arg == "--module-version" ? "version" : arg.substr(2);
            std::string error;
            if (!ApplySetting(options.settings, setting + " " + value, error)) {
                return Fail(arg + ": " + error);
            }
        } else {
            return Fail("unknown option " + arg + " (see --help)");
        }
    }
    if (options.faultLog && !options.settings.mix.Active()) {
        return Fail("--fault-log needs --faults: without a mix there is nothing to log");
    }
    return true;
}

// What the control lines act on.
struct Served {
    ModuleSimulator& simulator;
    PortLink& link;
    const Options& options;
};

// The line a started or replugged simulator prints: "COM1 = /dev/pts/5".
std::string PortLine(const Served& served) {
    return PortLink::ComName(served.options.com) + " = " + served.simulator.SlavePath();
}

// Points the link, if one was asked for, at the simulator's device; false with `error`.
bool PlaceLink(const Served& served, std::string& error) {
    if (!served.options.linkDir) return true;
    std::string note;
    if (!served.link.Place(*served.options.linkDir, served.options.com,
                           served.simulator.SlavePath(), error, note)) {
        return false;
    }
    if (!note.empty()) std::cerr << "zelk-qrt-sim: " << note << '\n';
    return true;
}

// Unplugs or replugs; prints the outcome line.
void Replug(const Served& served, bool plugIn) {
    std::string error;
    if (!plugIn) {
        if (!served.simulator.Plugged()) {
            std::cout << "error: unplugged already" << std::endl;
            return;
        }
        served.simulator.Unplug();
        served.link.Remove();
        std::cout << "ok: unplugged" << std::endl;
        return;
    }
    if (!served.simulator.Replug(error) || !PlaceLink(served, error)) {
        std::cout << "error: " << error << std::endl;
        return;
    }
    std::cout << "ok: " << PortLine(served) << std::endl;
}

// Carries out one control line; false when the line asks the simulator to end.
bool RunControlLine(const Served& served, const std::string& line) {
    ModuleSimulator& simulator = served.simulator;
    std::istringstream words(line);
    std::string word, extra;
    words >> word >> extra;
    const bool alone = extra.empty();
    if (word.empty()) return true;
    if (word == "quit" && alone) return false;
    if (word == "help" && alone) {
        std::cout << kControlHelp << std::flush;
        return true;
    }
    if ((word == "unplug" || word == "replug") && alone) {
        Replug(served, word == "replug");
        return true;
    }
    if (word == "status" && alone) {
        std::cout << DescribeSettings(simulator.Settings()) << '\n'
                  << DescribeNetwork(simulator.Network()) << std::endl;
        return true;
    }
    std::string error;
    bool applied = false;
    simulator.Update([&](SimulatorSettings& s) { applied = ApplySetting(s, line, error); });
    if (applied) {
        std::cout << "ok: " << DescribeSettings(simulator.Settings()) << std::endl;
    } else {
        std::cout << "error: " << error << std::endl;
    }
    return true;
}

// Serves control lines until a signal, 'quit' or a hang-up. stdin may end (started from
// /dev/null, for instance) without ending the simulator.
void RunUntilStopped(const Served& served, int wakeRead) {
    bool stdinOpen = true;
    std::string pending;
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{wakeRead, POLLIN, 0},
                                  pollfd{stdinOpen ? 0 : -1, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if (fds[1].revents == 0) continue;
        std::array<char, 512> chunk;
        const ssize_t n = ::read(0, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stdinOpen = false;
            continue;
        }
        pending.append(chunk.data(), static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!RunControlLine(served, line)) return;
        }
    }
}

// One frame of the fault log as a JSON line. Every value is a number, a fault's word or hex digits,
// none of which needs escaping.
std::string FrameRecordJson(const FrameRecord& record) {
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
        std::string text = zelk::HexBytes(bytes);
        if (!text.empty()) text.pop_back();
        return '"' + text + '"';
    };
    std::ostringstream line;
    line << "{\"frame\":" << record.frame << ",\"command\":" << hex(record.command)
         << ",\"fault\":\"" << MixFaultName(record.fault) << "\",\"detail\":\"" << record.detail
         << "\",\"healthy\":" << hex(record.healthy) << ",\"sent\":" << hex(record.sent)
         << ",\"delay_ms\":" << record.delayMs
         << ",\"overtaken\":" << (record.overtaken ? "true" : "false")
         << ",\"behind_late_reply\":" << (record.behindLateReply ? "true" : "false") << '}';
    return line.str();
}

void LogExchange(const std::vector<std::uint8_t>& command, const std::vector<std::uint8_t>& reply) {
    std::string line = "<< " + zelk::HexBytes(command) + "\n>> " +
                       (reply.empty() ? std::string("(no reply)") : zelk::HexBytes(reply)) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return StartFailed("pipe2 failed");
    gWakeWrite = wake[1];
    struct sigaction action {};
    action.sa_handler = Wake;
    ::sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // What the serving thread writes to is made before the simulator, so that it outlives the
    // simulator on every way out of main, not only after an orderly Stop.
    std::atomic<bool> hungUp{false};
    std::ofstream faultLog;
    if (options.faultLog) {
        faultLog.open(*options.faultLog, std::ios::out | std::ios::trunc);
        if (!faultLog) return StartFailed("cannot write the fault log " + *options.faultLog);
    }

    ModuleSimulator simulator(options.settings);
    simulator.OnHangUp([&hungUp] {
        hungUp = true;
        Wake(0);
    });
    if (options.log) simulator.OnExchange(LogExchange);
    if (options.faultLog) {
        simulator.OnFrameRecord([&faultLog](const FrameRecord& record) {
            faultLog << FrameRecordJson(record) << std::endl;  // flushed: a checker reads along
        });
    }

    std::string error;
    if (!simulator.Start(error)) return StartFailed(error);
    PortLink link;
    const Served served{simulator, link, options};
    if (!PlaceLink(served, error)) return StartFailed(error);
    std::cout << PortLine(served) << std::endl;

    RunUntilStopped(served, wake[0]);
    simulator.Stop();
    link.Remove();
    if (hungUp) std::cerr << "zelk-qrt-sim: the line was hung up; the simulator ends\n";
    return 0;
}
