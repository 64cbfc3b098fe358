// zelk-qrt-sim: a simulated ZELK / QRT module on a pseudo-terminal, for learning the tool,
// reproducing faults and driving end-to-end tests. See docs/simulator.md.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Control.h"
#include "ModuleSimulator.h"
#include "PortLink.h"
#include "Rack.h"
#include "protocol/Frame.h"
#include "version/Version.h"

namespace {

using namespace zelk::sim;

// Runs the command line of the simulator: one module, or a rack of them, served until a signal, a
// quit line or, for one module, a hang-up. ParseOptions fills Options, and main then hands over to
// RunRack if a rack was asked for, or sets up the single simulator and its link itself. Both ways
// end in RunControlLines, which waits on stdin and the wake pipe and passes each whole line to the
// callback it was given. Port lines and answers go to stdout, while notes, failures and the
// exchange log go to stderr. Observers are set before Start, and their log files are declared
// before the objects that write to them.
constexpr const char* kUsage =
    "usage: zelk-qrt-sim [--kind qrt|zelk] [--link DIR --com N] [--paced] [--led-ms MS]\n"
    "                    [--module-version HEX16] [--model N] [--bic N] [--mac MAC]\n"
    "                    [--fault FAULT]... [--log] [--faults MIX [--seed S] [--fault-log FILE]]\n"
    "       zelk-qrt-sim --rack N --link DIR [--com-base K] [--mac-base MAC] [module options]\n"
    "                    [--units [--dwell S] [--dwell-fixed] [--gap S] [--unplug]]\n"
    "                    [--defects MIX [--seed S]] [--unit-log FILE]\n"
    "       zelk-qrt-sim --version | --help\n"
    "Serves a simulated module on a new pseudo-terminal and prints \"COM<N> = <device>\".\n"
    "With --link, DIR/COM<N> points at the device while the simulator runs (COM1 by default).\n"
    "FAULT is a fault as on the control channel, e.g. --fault silent, --fault cut=4.\n"
    "MIX picks a fault for every command frame by weight, e.g. none=80,silent=2,cut=3 or all\n"
    "(none silent refuse check-error bad-check short overlong cut garbage trailing\n"
    "delay-below delay-above late-reply); S seeds it (1 by default); FILE gets one JSON\n"
    "line a frame.\n"
    "--rack serves N modules as DIR/COMk to DIR/COM(k+N-1), k 1 by default, MACs counting up\n"
    "from --mac-base (00:1A:2B:00:00:01). --units: a unit stays in for --dwell S seconds (6)\n"
    "and until only looks have reached it for 1.5 s (--dwell-fixed: the dwell alone), is taken\n"
    "out (no replies; --unplug: the line vanishes) for --gap S seconds (5), and the next one\n"
    "put in with the next MAC; times vary by up to 25 %, seeded. --defects gives each new unit\n"
    "at most one defect by weight (none wrong-version wrong-model wrong-bic wrong-xy\n"
    "led-silent refuses-set forgets-settings blank-mac same-mac flaky), e.g.\n"
    "none=90,wrong-bic=5,flaky=5. --unit-log FILE gets one JSON line a unit put in or out.\n"
    "Reads control commands on stdin; stops on SIGINT or SIGTERM (or 'quit').\n\n";

struct Options {
    // Also holds the seed for both ways of running: --seed writes it here, and RackOptionsFit
    // copies it into the rack's settings.
    SimulatorSettings settings;
    std::optional<std::string> linkDir;
    int com = 1;
    bool log = false;
    std::optional<std::string> faultLog;
    // A rack: more than one module, or units that come and go.
    std::optional<RackSettings> rack;
    std::optional<std::string> unitLog;
    // Kept as lists and checked only after the last option, so --dwell may stand before --units
    // and --units before --rack. The first entry is the one a message names.
    std::vector<std::string> rackOnly;   // options that need --rack, as given
    std::vector<std::string> unitsOnly;  // options that need --units, as given
};

// A time in seconds, a tenth of a second to an hour: "6", "1.5".
std::optional<double> ParseSeconds(const std::string& text) {
    double value = 0;
    // from_chars takes neither leading blanks nor a plus sign, and stops at the first character it
    // cannot use. Comparing end with the end of the text therefore refuses "1.5s", where 1.5 was
    // read but the s is left over.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0.1 ||
        value > 3600) {
        return std::nullopt;
    }
    return value;
}

// Self-pipe: signals and the serving thread's hang-up wake the main loop.
int gWakeWrite = -1;

void Wake(int) {
    // Runs as a signal handler too, so it keeps to write, which is async-signal-safe. The pipe is
    // non-blocking: when it is full the write fails instead of hanging the handler, and that
    // failure can be ignored because the bytes already in the pipe wake the loop.
    const char c = 'w';
    [[maybe_unused]] ssize_t n = ::write(gWakeWrite, &c, 1);
}

bool Fail(const std::string& text) {
    // The constant false lets a parsing function report and give up in one statement, as in return
    // Fail(...).
    std::cerr << "zelk-qrt-sim: " << text << '\n';
    return false;
}

// The exit status of a start-up that failed after the options were read.
int StartFailed(const std::string& text) {
    Fail(text);
    return 1;
}

// What a rack cannot take, and what it takes from the module options.
bool RackOptionsFit(Options& options, RackSettings rack, const std::vector<std::string>& args) {
    // Searches the raw arguments, since the parsed options cannot tell a default from a given
    // value: --com 1 leaves options.com just as it was, yet has to be refused with a rack.
    const auto given = [&](const char* name) {
        return std::find(args.begin(), args.end(), name) != args.end();
    };
    for (const char* single : {"--com", "--mac", "--faults", "--fault-log"}) {
        if (given(single)) {
            return Fail(std::string(single) +
                        " is for one module; a rack takes --com-base, --mac-base and --defects");
        }
    }
    if (!options.linkDir) return Fail("--rack needs --link DIR");
    // The last module's number is base + modules - 1: 20 modules from COM41 end at COM60 and fit,
    // 21 would reach COM61 and are refused.
    if (rack.comBase + rack.modules - 1 > 60) {
        return Fail("--rack " + std::to_string(rack.modules) + " from COM" +
                    std::to_string(rack.comBase) + " goes past COM60");
    }
    if (!rack.units && !options.unitsOnly.empty()) {
        return Fail(options.unitsOnly.front() + " needs --units");
    }
    // The rack came in by value, and this completed copy replaces the one stored when --rack was
    // read. That is why rack and module options given after --rack still count.
    rack.linkDir = *options.linkDir;
    rack.module = options.settings;
    rack.seed = options.settings.seed;
    options.rack = rack;
    return true;
}

// Goes through the arguments once, left to right, and checks what depends on several options only
// after the loop, so their order is free. False means the reason has been printed. Help and
// version end the process on the spot, so arguments after them are not looked at.
bool ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> args(argv + 1, argv + argc);
    RackSettings rack;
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
        // Options without a value are dealt with before the next argument is taken as one; further
        // down, --paced would swallow whatever follows it.
        if (arg == "--paced" || arg == "--log") {
            (arg == "--log" ? options.log : options.settings.paced) = true;
            continue;
        }
        if (arg == "--units" || arg == "--dwell-fixed" || arg == "--unplug") {
            if (arg == "--units") rack.units = true;
            if (arg == "--dwell-fixed") rack.dwellFixed = true;
            if (arg == "--unplug") rack.unplug = true;
            (arg == "--units" ? options.rackOnly : options.unitsOnly).push_back(arg);
            continue;
        }
        if (i + 1 == args.size()) return Fail(arg + " needs a value (see --help)");
        // Steps i past the value, so the loop goes on with the next option.
        const std::string& value = args[++i];
        if (arg == "--link") {
            options.linkDir = value;
        } else if (arg == "--rack") {
            // atoi gives 0 for text that does not start with a number, and the lower bound then
            // refuses it.
            rack.modules = std::atoi(value.c_str());
            if (rack.modules < 1 || rack.modules > 60) return Fail("--rack takes 1 to 60 modules");
            // Marks that a rack was asked for; the settings stored here are provisional and are
            // replaced once the loop is over.
            options.rack = rack;
        } else if (arg == "--com-base") {
            rack.comBase = std::atoi(value.c_str());
            if (rack.comBase < 1 || rack.comBase > 60) return Fail("--com-base takes 1 to 60");
            options.rackOnly.push_back(arg);
        } else if (arg == "--mac-base") {
            const std::optional<MacAddress> mac = ParseMac(value);
            if (!mac) return Fail("--mac-base takes a MAC, 00:1A:2B:00:00:01 or 001A2B000001");
            rack.macBase = *mac;
            options.rackOnly.push_back(arg);
        } else if (arg == "--dwell" || arg == "--gap") {
            const std::optional<double> seconds = ParseSeconds(value);
            if (!seconds) return Fail(arg + " takes seconds, 0.1 to 3600, e.g. 1.5");
            (arg == "--dwell" ? rack.dwellS : rack.gapS) = *seconds;
            options.unitsOnly.push_back(arg);
        } else if (arg == "--defects") {
            std::string error;
            const std::optional<DefectMix> mix = ParseDefectMix(value, error);
            if (!mix) return Fail("--defects: " + error);
            rack.defects = *mix;
            options.rackOnly.push_back(arg);
        } else if (arg == "--unit-log") {
            options.unitLog = value;
            options.rackOnly.push_back(arg);
        } else if (arg == "--com") {
            options.com = std::atoi(value.c_str());
            if (options.com < 1 || options.com > 256) return Fail("--com takes 1 to 256");
        } else if (arg == "--faults") {
            std::string error;
            const std::optional<FaultMix> mix = ParseFaultMix(value, error);
            if (!mix) return Fail("--faults: " + error);
            options.settings.mix = *mix;
        } else if (arg == "--seed") {
            // The target is an unsigned 64-bit number, so "-1" is no match and
            // 18446744073709551616, one above the largest, comes back as out of range. Both set
            // ec.
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), options.settings.seed);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
                return Fail("--seed takes a whole number, 0 to 18446744073709551615");
            }
        } else if (arg == "--fault-log") {
            options.faultLog = value;
        } else if (arg == "--kind" || arg == "--led-ms" || arg == "--module-version" ||
                   arg == "--model" || arg == "--bic" || arg == "--mac" || arg == "--fault") {
            // Each of these is the control command of the same name; the module's version
            // is "version" there, which on the command line is the program's own.
            const std::string setting = arg == "--module-version" ? "version" : arg.substr(2);
            std::string error;
            // Builds the line the control channel would get: --fault cut=4 becomes "fault cut=4",
            // and --module-version V becomes "version V". Each one is applied to the settings as
            // the earlier ones left them, so a repeated --fault goes through here once for each
            // time it is given.
            if (!ApplySetting(options.settings, setting + " " + value, error)) {
                return Fail(arg + ": " + error);
            }
        } else {
            return Fail("unknown option " + arg + " (see --help)");
        }
    }
    // Waits until after the loop because --fault-log may come before --faults.
    if (options.faultLog && !options.settings.mix.Active()) {
        return Fail("--fault-log needs --faults: without a mix there is nothing to log");
    }
    if (!options.rack) {
        // The rack is asked for before the units: --units --dwell 3 without a rack names --units
        // as needing --rack, since --units is itself a rack option.
        if (!options.rackOnly.empty()) return Fail(options.rackOnly.front() + " needs --rack N");
        if (!options.unitsOnly.empty()) return Fail(options.unitsOnly.front() + " needs --units");
        return true;
    }
    return RackOptionsFit(options, rack, args);
}

// What the control lines act on.
struct Served {
    // References only: main owns all three, and they have to outlive the control loop that uses
    // them.
    ModuleSimulator& simulator;
    PortLink& link;
    const Options& options;
};

// The line a started or replugged simulator prints: "COM1 = /dev/pts/5".
std::string PortLine(const Served& served) {
    // Asks the simulator for its path each time instead of keeping it, so the line after a replug
    // names the device in use then.
    return PortLink::ComName(served.options.com) + " = " + served.simulator.SlavePath();
}

// Points the link, if one was asked for, at the simulator's device; false with `error`.
bool PlaceLink(const Served& served, std::string& error) {
    // Without --link there is nothing to place, which counts as success and lets start-up and
    // replug call this unconditionally.
    if (!served.options.linkDir) return true;
    std::string note;
    if (!served.link.Place(*served.options.linkDir, served.options.com,
                           served.simulator.SlavePath(), error, note)) {
        return false;
    }
    // Goes to stderr, because whoever reads stdout expects port lines and answers there.
    if (!note.empty()) std::cerr << "zelk-qrt-sim: " << note << '\n';
    return true;
}

// Unplugs or replugs; prints the outcome line.
void Replug(const Served& served, bool plugIn) {
    std::string error;
    if (!plugIn) {
        // A second unplug is answered as an error and leaves the simulator and the link untouched.
        if (!served.simulator.Plugged()) {
            std::cout << "error: unplugged already" << std::endl;
            return;
        }
        served.simulator.Unplug();
        served.link.Remove();
        std::cout << "ok: unplugged" << std::endl;
        return;
    }
    // The link is placed only if the replug succeeded, and it is placed anew because unplugging
    // removed it. Whichever step fails has left its reason in error.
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
    // Reads at most two words, just enough to know whether the first stands alone. Only then is it
    // one of the commands below: "fault silent" or "status x" falls through to ApplySetting, which
    // gets the whole line and judges it.
    words >> word >> extra;
    const bool alone = extra.empty();
    // A blank line gets no answer and does not end the loop.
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
    // Changes the settings inside Update rather than on a copy, since the serving thread works
    // with them meanwhile. The callback fills applied and error by reference, and both are read
    // right after, so it must have run by the time Update returns.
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
void RunControlLines(int wakeRead, const std::function<bool(const std::string&)>& run) {
    bool stdinOpen = true;
    // Holds the start of a line until its end arrives, because a read may stop anywhere: "sta" and
    // then "tus\nqu" run "status" and leave "qu" waiting.
    std::string pending;
    for (;;) {
        // poll skips an entry whose descriptor is -1. Once stdin has ended its entry is switched
        // off that way; otherwise the end of file would be reported again at once on every turn
        // and the loop would spin.
        std::array<pollfd, 2> fds{pollfd{wakeRead, POLLIN, 0},
                                  pollfd{stdinOpen ? 0 : -1, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before stdin, so a signal ends the loop even when control lines are waiting.
        // The byte is left in the pipe, as nothing waits on it afterwards.
        if (fds[0].revents != 0) return;
        if (fds[1].revents == 0) continue;
        std::array<char, 512> chunk;
        const ssize_t n = ::read(0, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        // End of input or a read error closes only the control channel; from here on just the wake
        // pipe can end the loop.
        if (n <= 0) {
            stdinOpen = false;
            continue;
        }
        pending.append(chunk.data(), static_cast<std::size_t>(n));
        // One read may bring several lines. Each is taken out of pending before it is run, and a
        // quit drops those behind it.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!run(line)) return;
        }
    }
}

void LogExchange(const std::vector<std::uint8_t>& command, const std::vector<std::uint8_t>& reply) {
    // Puts both directions into one string and writes it with a single call, so the command and
    // its reply stay together.
    std::string line = "<< " + zelk::HexBytes(command) + "\n>> " +
                       (reply.empty() ? std::string("(no reply)") : zelk::HexBytes(reply)) + "\n";
    std::fputs(line.c_str(), stderr);
}

// One unit put in or taken out as a JSON line of the unit log. Every value is a number, a
// defect's word, a COM name or a MAC, none of which needs escaping.
std::string UnitEventJson(const UnitEvent& event) {
    // Whole milliseconds are split into seconds and a three-digit rest, so 12045 ms becomes
    // 12.045. Without the zero padding it would read 12.45, and a double sent to the stream would
    // be cut to six significant digits.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(event.at.time_since_epoch()).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    std::ostringstream line;
    line << "{\"event\":\"" << (event.in ? "in" : "out") << "\",\"fixture\":\""
         << PortLink::ComName(event.com) << "\",\"mac\":\"" << FormatMac(event.mac)
         << "\",\"defect\":"
         << (event.defect == Defect::None ? std::string("null")
                                          : '"' + std::string(DefectName(event.defect)) + '"')
         << ",\"t\":" << seconds << '}';
    return line.str();
}

// Serves a rack until a signal or 'quit'; the exit status.
int RunRack(const Options& options, int wakeRead) {
    // Declared before the rack so that it is destroyed after it: the observer below keeps a
    // reference to this stream and is called from the rack's own thread.
    std::ofstream unitLog;
    if (options.unitLog) {
        unitLog.open(*options.unitLog, std::ios::out | std::ios::trunc);
        if (!unitLog) return StartFailed("cannot write the unit log " + *options.unitLog);
    }
    Rack rack(*options.rack);
    if (options.unitLog) {
        // Has to be set before Start, which already puts the first units in and reports them; set
        // later, the log would lack their lines.
        rack.OnUnitEvent([&unitLog](const UnitEvent& event) {
            unitLog << UnitEventJson(event) << std::endl;  // flushed: a checker reads along
        });
    }
    if (options.log) {
        rack.OnExchange([](int com, const std::vector<std::uint8_t>& command,
                           const std::vector<std::uint8_t>& reply) {
            std::fputs((PortLink::ComName(com) + ":\n").c_str(), stderr);
            LogExchange(command, reply);
        });
    }
    std::string error;
    std::vector<std::string> notes;
    const bool started = rack.Start(error, notes);
    // Printed before the result is looked at, so that notes gathered by a start that then failed
    // are seen as well.
    for (const std::string& note : notes) std::cerr << "zelk-qrt-sim: " << note << '\n';
    if (!started) return StartFailed(error);
    for (const std::string& line : rack.PortLines()) std::cout << line << '\n';
    std::cout << std::flush;
    RunControlLines(wakeRead, [&rack](const std::string& line) {
        bool quit = false;
        // The answers are printed before quit is acted on, so a line that ends the rack still gets
        // its reply.
        for (const std::string& answer : rack.Control(line, quit)) std::cout << answer << '\n';
        std::cout << std::flush;
        return !quit;
    });
    rack.Stop();
    return 0;
}

// One frame of the fault log as a JSON line. Every value is a number, a fault's word or hex digits,
// none of which needs escaping.
std::string FrameRecordJson(const FrameRecord& record) {
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
        std::string text = zelk::HexBytes(bytes);
        // Drops the character HexBytes leaves after the last byte. The check is needed because
        // pop_back on an empty string is undefined; an empty frame, such as a reply that was not
        // sent, becomes "".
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

}  // namespace

// Exits with 2 for options it cannot take, 1 for a start-up that failed and 0 after an orderly
// end.
int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return StartFailed("pipe2 failed");
    // Set before the handlers are installed, since a signal arriving in between would otherwise
    // find no pipe to write to.
    gWakeWrite = wake[1];
    struct sigaction action {};
    action.sa_handler = Wake;
    ::sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Branches off only after the pipe and the handlers are in place, as the rack's control loop
    // waits on the same pipe.
    if (options.rack) return RunRack(options, wake[0]);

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
        // The flag is set before the wake-up, so the main thread finds it true once the loop has
        // ended and can tell a hang-up from a signal or quit.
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
    // Comes after Start, which provides the device to point at, and before the port line, so that
    // whoever waits for that line finds the link in place.
    if (!PlaceLink(served, error)) return StartFailed(error);
    std::cout << PortLine(served) << std::endl;

    RunControlLines(wake[0],
                    [&served](const std::string& line) { return RunControlLine(served, line); });
    simulator.Stop();
    link.Remove();
    if (hungUp) std::cerr << "zelk-qrt-sim: the line was hung up; the simulator ends\n";
    return 0;
}
