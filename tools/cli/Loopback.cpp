/*
 * Runs the loopback test on one port whose plug returns what it sends, or on two ports joined by a
 * null-modem cable, and reports the result as text or JSON. RunLoopbackInvocation resolves and
 * opens the ports, wraps them in WatchedPort so that a signal cuts the waits short, and hands them
 * to Runner. Runner sends single-byte probes, then larger blocks; Collect gathers what returns,
 * Judge names the fault, and the first fault ends the run. The findings gather in one
 * LoopbackReport, which is written out only after the ports are closed.
 */
#include "Loopback.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>

#include "Interruption.h"
#include "Report.h"
#include "serial/SerialPort.h"
#include "serial/Util.h"

namespace zelk::cli {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The port number a --device path is given, so the serial layer opens it as COM n.
constexpr int kDevicePortNumber = 1;

constexpr std::size_t kProbeCount = 16;
// The first byte of an echo may lag the write by a USB adapter's latency timer and the system's
// scheduling; a second without one is no echo.
constexpr auto kFirstByteWait = std::chrono::milliseconds(1000);
// Once bytes flow, a pause this long means the rest is not coming.
constexpr auto kGapWait = std::chrono::milliseconds(500);
// A block may take this many times its time on the line: a port running at a lower rate than
// asked still finishes (and is then found slow), while a stalled one does not hold the test.
constexpr double kBlockTimeMargin = 15.0;
// Below this share of the line's speed the port cannot be running at 115200.
constexpr double kSlowShare = 0.5;
constexpr std::size_t kRandomBlockBytes = 1024;
constexpr std::size_t kRandomBlockCount = 4;
// Block names are this prefix and a number. Runner finds the blocks it times by the prefix, and a
// Slow fault carries it without a number because the rate is an average over those blocks.
constexpr std::string_view kRandomBlockName = "random block";

// `to` must not be earlier than `from`, or the cast to unsigned would wrap to a huge value.
// Echo::last keeps this rule: it starts at the time of sending and moves forward on a steady
// clock.
std::uint64_t MicrosBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

// What came back of one block.
struct Echo {
    // Never longer than the block sent, since Collect asks only for the bytes still missing.
    Bytes bytes;
    // Failed reads, including the first of the two in a row that set `gone`.
    int lineErrors = 0;
    bool gone = false;
    Clock::time_point last;  // when the last byte was read; the write's time when none was
};

// Collects up to `expected` bytes from `port`, within the waits above, after a write at `sentAt`.
Echo Collect(PortIo& port, std::size_t expected, Clock::time_point sentAt) {
    Echo echo;
    echo.last = sentAt;
    // The allowance grows with the block. At 11520 bytes/s, 1024 bytes take about 89 ms, so 15
    // times that is about 1.3 s, and with the first-byte wait the block may take about 2.3 s.
    const auto onLine = std::chrono::duration<double>(static_cast<double>(expected) /
                                                      kLineBytesPerSecond * kBlockTimeMargin);
    const auto end = sentAt + kFirstByteWait + std::chrono::duration_cast<Clock::duration>(onLine);
    bool failedBefore = false;
    std::array<std::uint8_t, 512> chunk;
    while (echo.bytes.size() < expected && InterruptingSignal() == 0) {
        // Asking for no more than is missing leaves later bytes in the port and keeps the echo
        // from outgrowing the block.
        const int read =
            port.ReadWaiting(chunk.data(), std::min(chunk.size(), expected - echo.bytes.size()));
        if (read > 0) {
            echo.bytes.insert(echo.bytes.end(), chunk.begin(), chunk.begin() + read);
            echo.last = Clock::now();
            failedBefore = false;
            continue;
        }
        // An interrupted WatchedPort also fails its reads, and such a failure is counted here
        // before the loop condition ends the loop. Callers therefore check for an interruption
        // before they use the count.
        if (read < 0) {
            // A line error is reported once and the port reads on; a port that has gone fails
            // every read.
            if (failedBefore) {
                echo.gone = true;
                break;
            }
            failedBefore = true;
            ++echo.lineErrors;
            continue;
        }
        // An empty read is no failure, so two errors with a quiet read between them are two line
        // errors and not a lost port.
        failedBefore = false;
        // The limits are checked only when nothing is waiting, so bytes that have already arrived
        // are taken even past the deadline. Before the first byte the limit is 1 s from sending;
        // after it, 500 ms from the latest byte, and never later than `end`.
        const auto now = Clock::now();
        const auto until =
            std::min(end, echo.bytes.empty() ? sentAt + kFirstByteWait : echo.last + kGapWait);
        if (now >= until) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        // The cast to milliseconds rounds down, so 0.4 ms left would become a wait of 0 and the
        // loop would spin; adding 1 prevents that. The wait may return early, as WatchedPort cuts
        // it into slices, and the loop then works out the limit afresh.
        port.WaitForInput(static_cast<std::uint32_t>(left.count()) + 1);
    }
    return echo;
}

// Whether `got` is `sent` with some bytes left out, the rest in order.
bool IsOrderedPart(const Bytes& got, const Bytes& sent) {
    // Taking the earliest match for each byte leaves the most of `sent` for the rest, so one pass
    // is enough. With 01 02 03 04 sent, 01 03 04 is an ordered part, while 03 01 is not: no 01
    // follows the 03.
    auto next = sent.begin();
    for (const std::uint8_t byte : got) {
        next = std::find(next, sent.end(), byte);
        if (next == sent.end()) return false;
        ++next;
    }
    return true;
}

// The fault a block shows, and where the bytes first part.
LoopbackFault Judge(const Bytes& sent, const Echo& echo, std::size_t& offset) {
    // The four-iterator form stops at the shorter range, so a short echo is never read past its
    // end. If 01 02 03 04 came back as 01 03 04, the offset is 1; if all bytes match, it is the
    // size of the block.
    const auto parted =
        std::mismatch(sent.begin(), sent.end(), echo.bytes.begin(), echo.bytes.end());
    offset = static_cast<std::size_t>(parted.first - sent.begin());
    // This comes first because a port that failed may still have returned part of the block, which
    // would otherwise be judged Lost or Garbled.
    if (echo.gone) return LoopbackFault::PortGone;
    if (echo.bytes == sent)
        return echo.lineErrors > 0 ? LoopbackFault::LineError : LoopbackFault::None;
    if (echo.bytes.empty())
        return echo.lineErrors > 0 ? LoopbackFault::LineError : LoopbackFault::NoEcho;
    // A loss needs fewer bytes than were sent. An echo of full length that differs is Garbled, and
    // so is a short one holding a byte that does not fit the order.
    if (echo.bytes.size() < sent.size() && IsOrderedPart(echo.bytes, sent))
        return LoopbackFault::Lost;
    return LoopbackFault::Garbled;
}

// One test run over one or two ends. It keeps a pointer to the second end and a reference to the
// report, so both must outlive it; a null `second` means a loopback plug, where the first end also
// receives.
class Runner {
  public:
    Runner(LoopbackEnd first, const LoopbackEnd* second, LoopbackReport& report)
        : first_(first), second_(second), report_(report) {}

    // Probes go first as a cheap check that anything comes back. Each early return leaves its
    // reason in the report, as a fault or as the interruption, so there is no result to hand back.
    void Run() {
        if (!Probes()) return;
        // A plug gives one direction, from the port to itself. A pair gives two, because each
        // direction uses its own wire and its own transmitter and receiver.
        std::vector<std::pair<LoopbackEnd, LoopbackEnd>> directions{
            {first_, second_ ? *second_ : first_}};
        if (second_) directions.emplace_back(*second_, first_);
        double randomBytes = 0;
        double randomSeconds = 0;
        for (const auto& [from, to] : directions) {
            for (const LoopbackPattern& pattern : LoopbackPatterns()) {
                if (Stopped()) return;
                const auto sentAt = Clock::now();
                // Write answers 1 for success whatever the length, not a byte count, so this holds
                // for a 1024-byte block too.
                if (from.port.Write(pattern.bytes.data(), pattern.bytes.size()) != 1) {
                    Fail(LoopbackFault::PortGone, pattern.name, 0);
                    return;
                }
                const Echo echo = Collect(to.port, pattern.bytes.size(), sentAt);
                // This must come before the echo is judged: an interrupted Collect returns a short
                // echo that would look like a fault of the line.
                if (Interrupted()) return;
                report_.lineErrors += echo.lineErrors;
                std::size_t offset = 0;
                const LoopbackFault fault = Judge(pattern.bytes, echo, offset);
                // The outcome is recorded before the fault is acted on, so the failed block shows
                // in the report with its byte count.
                report_.patterns.push_back({pattern.name, from.name, to.name, pattern.bytes.size(),
                                            echo.bytes.size(), fault == LoopbackFault::None,
                                            MicrosBetween(sentAt, echo.last)});
                if (fault != LoopbackFault::None) {
                    Fail(fault, pattern.name, offset);
                    return;
                }
                // Only the random blocks are timed. They are the longest, so the delay before the
                // first byte weighs least in the rate.
                if (pattern.name.rfind(kRandomBlockName, 0) == 0) {
                    randomBytes += static_cast<double>(pattern.bytes.size());
                    randomSeconds += static_cast<double>(report_.patterns.back().micros) / 1e6;
                }
            }
        }
        // The average covers both directions of a pair. Four blocks of 1024 bytes in 0.356 s give
        // about 11500 bytes/s. A port running at 9600 baud carries about 960 bytes/s: its blocks
        // still finish within Collect's limit, and the comparison below then finds it slow.
        if (randomSeconds > 0) report_.bytesPerSecond = randomBytes / randomSeconds;
        if (report_.bytesPerSecond > 0 && report_.bytesPerSecond < kSlowShare * kLineBytesPerSecond)
            Fail(LoopbackFault::Slow, std::string(kRandomBlockName), 0);
    }

  private:
    // Single bytes sent one at a time, to the far end and (for two ports) back: the round trip.
    // Nothing back from the first probe ends the test at once: the rest would wait in vain.
    bool Probes() {
        for (std::size_t i = 0; i < kProbeCount; ++i) {
            if (Stopped()) return false;
            // The cast keeps the low eight bits: 0x5A, 0x8B, 0xBC, 0xED, then 0x11E becomes 0x1E.
            // As the step is odd, the 16 values all differ, so a late byte from an earlier probe
            // cannot pass for the current one.
            const Bytes probe{static_cast<std::uint8_t>(0x5A + 0x31 * i)};
            const std::string name = "probe " + std::to_string(i + 1);
            ++report_.probesSent;
            const auto sentAt = Clock::now();
            Echo echo;
            if (!Send(first_, probe) || !Hop(second_ ? *second_ : first_, probe, sentAt, echo))
                return false;
            // The second leg keeps the first leg's `sentAt`, so the time covers the whole trip and
            // both legs share the one-second wait. The bytes returned equal the probe, since Hop
            // has just checked them.
            if (second_ && (!Send(*second_, echo.bytes) || !Hop(first_, probe, sentAt, echo)))
                return false;
            // Only a probe that made the whole trip adds a time, so the size of this list is the
            // number of probes that came back.
            report_.roundTripMicros.push_back(MicrosBetween(sentAt, echo.last));
        }
        return true;
    }

    bool Send(const LoopbackEnd& from, const Bytes& bytes) {
        if (from.port.Write(bytes.data(), bytes.size()) == 1) return true;
        Fail(LoopbackFault::PortGone, "probe " + std::to_string(report_.probesSent), 0);
        return false;
    }

    // One leg of a probe: `probe` expected on `to`.
    bool Hop(const LoopbackEnd& to, const Bytes& probe, Clock::time_point sentAt, Echo& echo) {
        echo = Collect(to.port, probe.size(), sentAt);
        // As in Run, an interruption is ruled out before the echo is counted or judged.
        if (Interrupted()) return false;
        report_.lineErrors += echo.lineErrors;
        std::size_t offset = 0;
        const LoopbackFault fault = Judge(probe, echo, offset);
        if (fault == LoopbackFault::None) return true;
        Fail(fault, "probe " + std::to_string(report_.probesSent), offset);
        return false;
    }

    void Fail(LoopbackFault fault, std::string pattern, std::size_t offset) {
        report_.fault = fault;
        report_.faultPattern = std::move(pattern);
        report_.faultOffset = offset;
    }

    bool Interrupted() {
        report_.interrupted = InterruptingSignal() != 0;
        return report_.interrupted;
    }
    bool Stopped() { return Interrupted() || report_.fault != LoopbackFault::None; }

    LoopbackEnd first_;
    const LoopbackEnd* second_;
    LoopbackReport& report_;
};

// The spread of the probes' round trips, in microseconds.
struct RoundTrips {
    std::uint64_t min, median, max;
};

// Takes the list by value, so sorting leaves the report's order alone. With an even count the
// median is the lower of the middle two: for 16 times the index is 15 / 2 = 7, the eighth
// smallest.
std::optional<RoundTrips> SpreadOf(std::vector<std::uint64_t> micros) {
    if (micros.empty()) return std::nullopt;
    std::sort(micros.begin(), micros.end());
    return RoundTrips{micros.front(), micros[(micros.size() - 1) / 2], micros.back()};
}

std::string DisplayName(const std::string& port, const std::string& device) {
    return port.empty() ? device : port;
}

// The second port of a null-modem pair: opened by the same open as the tool's one port.
class SecondPortIo final : public PortIo {
  public:
    explicit SecondPortIo(SerialPort& port) : port_(port) {}
    // Read gives back 1 for any number of bytes, so the count is lost to the caller; Collect needs
    // it and uses ReadWaiting instead.
    int Read(std::uint8_t* buffer, std::size_t count) override {
        const int read = port_.ReadWaiting(buffer, count);
        return read > 0 ? 1 : read;
    }
    int ReadWaiting(std::uint8_t* buffer, std::size_t count) override {
        return port_.ReadWaiting(buffer, count);
    }
    int Write(const std::uint8_t* buffer, std::size_t count) override {
        return port_.Write(buffer, count);
    }
    void WaitForInput(std::uint32_t milliseconds) override { port_.WaitForInput(milliseconds); }

  private:
    SerialPort& port_;
};

}  // namespace

// The enumerator's value is the index, so the words must keep the order of LoopbackFault, and a
// new fault needs its word here or the index runs past the array.
std::string_view FaultWord(LoopbackFault fault) {
    static constexpr std::array<std::string_view, 7> kWords{
        "passed", "no-echo", "garbled", "lost", "line-error", "port-gone", "slow"};
    return kWords[static_cast<std::size_t>(fault)];
}

// Built on the first call and then shared: nine blocks, 5376 bytes in each direction.
const std::vector<LoopbackPattern>& LoopbackPatterns() {
    static const std::vector<LoopbackPattern> patterns = [] {
        std::vector<LoopbackPattern> all;
        Bytes every(256);
        // Every value is sent because some bytes can be treated specially on the way, such as 0x11
        // and 0x13, which software flow control swallows.
        for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
        all.push_back({"every byte value", every});
        // These are extremes on the line: 0x00 holds it at one level for the start bit and all
        // data bits, 0xFF leaves only the start bit, and 0x55 changes level at every bit.
        for (const std::uint8_t value : {0x00, 0xFF, 0x55, 0xAA}) {
            char name[16];
            std::snprintf(name, sizeof name, "run of 0x%02X", value);
            all.push_back({name, Bytes(256, value)});
        }
        // The same blocks every run, so that a failure can be repeated byte for byte.
        std::mt19937 random(19);
        for (std::size_t block = 1; block <= kRandomBlockCount; ++block) {
            Bytes bytes(kRandomBlockBytes);
            // The generator's output is used directly because the standard fixes its sequence,
            // while the results of the library's distributions may differ between platforms.
            for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random() & 0xFF);
            all.push_back({std::string(kRandomBlockName) + " " + std::to_string(block), bytes});
        }
        return all;
    }();
    return patterns;
}

void RunLoopback(LoopbackEnd first, const LoopbackEnd* second, LoopbackReport& report) {
    Runner(first, second, report).Run();
}

std::string LoopbackAdvice(const LoopbackReport& report) {
    const std::string port = DisplayName(report.port, report.device);
    const bool pair = !report.toDevice.empty();
    const std::string line = pair ? "the null-modem cable between " + port + " and " +
                                        DisplayName(report.toPort, report.toDevice)
                                  : "the loopback plug on " + port;
    // Checked before the fault, because a run interrupted without a fault would otherwise be
    // described as one where every byte came back.
    if (report.interrupted) return "Interrupted: the test did not finish.";
    switch (report.fault) {
        case LoopbackFault::None:
            return "Every byte came back, in order and in time: the port, its adapter and " + line +
                   " work at 115200 baud, 8 data bits, no parity, 1 stop bit.";
        case LoopbackFault::NoEcho:
            return "Nothing came back. Check " + line +
                   (pair ? " (it must cross TX and RX: a straight cable passes nothing back) and "
                           "that both ends are plugged in."
                         : " (it must bridge TX and RX, pins 2 and 3 of a DB9) and that it sits "
                           "on this port, and the adapter's cable.");
        case LoopbackFault::Garbled:
            return "Bytes came back, but not the bytes sent. The port is not running at 115200 "
                   "baud as asked, the adapter is faulty, or the port cannot do 115200: try "
                   "another adapter.";
        case LoopbackFault::Lost:
            return "Some bytes never came back; the rest came in order. Suspect flow control set "
                   "in the adapter's driver, an adapter or driver buffer that overflows, or a "
                   "loose contact: try another adapter or USB port.";
        case LoopbackFault::LineError:
            return "The adapter reported line errors (framing, parity or overrun). Suspect a "
                   "baud-rate mismatch, a noisy or too long cable, or an adapter that cannot "
                   "keep up.";
        case LoopbackFault::PortGone:
            return "The port stopped working during the test: the adapter was unplugged or its "
                   "driver failed. Replug it and run the test again.";
        case LoopbackFault::Slow:
            return "Every byte came back, but far slower than 115200 baud carries: the port is "
                   "not running at 115200 (an adapter or driver that ignores the setting).";
    }
    return {};
}

void WriteLoopbackText(std::ostream& out, const LoopbackReport& report) {
    const std::string port = DisplayName(report.port, report.device);
    out << "loopback " << port;
    if (!report.toDevice.empty())
        out << " to " << DisplayName(report.toPort, report.toDevice) << " (null-modem pair)\n";
    else
        out << " (loopback plug)\n";
    out << "  probes: " << report.roundTripMicros.size() << " of " << report.probesSent << " back";
    if (const auto spread = SpreadOf(report.roundTripMicros)) {
        out << "; round trip ms min " << MillisText(spread->min) << ", median "
            << MillisText(spread->median) << ", max " << MillisText(spread->max);
    }
    out << '\n';
    for (const PatternOutcome& pattern : report.patterns) {
        out << "  " << pattern.name << ", " << pattern.from << " -> " << pattern.to << ": "
            << pattern.received << " of " << pattern.sent << " bytes back, "
            << (pattern.passed ? "ok" : "FAILED") << ", " << MillisText(pattern.micros) << " ms\n";
    }
    if (report.bytesPerSecond > 0) {
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.0f bytes/s (115200 8N1 carries %.0f)",
                      report.bytesPerSecond, kLineBytesPerSecond);
        out << "  rate: " << rate << '\n';
    }
    out << "  line errors: " << report.lineErrors << '\n';
    if (report.Passed()) {
        out << "PASSED: ";
    } else if (!report.interrupted) {
        out << "FAILED (" << FaultWord(report.fault) << ", " << report.faultPattern;
        // Offset 0 is not printed: it stands both for a fault at the first byte and for faults
        // that have no position, such as Slow.
        if (report.faultOffset > 0) out << ", byte " << report.faultOffset;
        out << "): ";
    }
    out << LoopbackAdvice(report) << '\n';
}

std::string LoopbackJson(const LoopbackReport& report) {
    const auto orNull = [](const std::string& text) {
        return text.empty() ? Json(nullptr) : Json(text);
    };
    // The three keys are present even when no probe came back, so a reader of the JSON finds the
    // same shape with nulls in it.
    Json roundTrip = {{"min", nullptr}, {"median", nullptr}, {"max", nullptr}};
    if (const auto spread = SpreadOf(report.roundTripMicros)) {
        roundTrip = {{"min", Millis(spread->min)},
                     {"median", Millis(spread->median)},
                     {"max", Millis(spread->max)}};
    }
    Json patterns = Json::array();
    for (const PatternOutcome& p : report.patterns) {
        patterns.push_back({{"name", p.name},
                            {"from", p.from},
                            {"to", p.to},
                            {"bytes", p.sent},
                            {"received", p.received},
                            {"ok", p.passed},
                            {"ms", Millis(p.micros)}});
    }
    // Json objects keep their keys sorted, so the output order is alphabetical and not the order
    // of these assignments.
    Json line;
    line["command"] = "loopback";
    line["port"] = orNull(report.port);
    line["device"] = report.device;
    line["to"] = orNull(report.toPort);
    line["to_device"] = orNull(report.toDevice);
    line["result"] = report.interrupted ? "interrupted" : FaultWord(report.fault);
    line["failed_in"] = orNull(report.faultPattern);
    // Null only when there is no fault; a fault at the first byte, or one without a position,
    // gives 0.
    line["failed_at"] =
        report.fault == LoopbackFault::None ? Json(nullptr) : Json(report.faultOffset);
    line["advice"] = LoopbackAdvice(report);
    line["probes"] = {{"sent", report.probesSent}, {"back", report.roundTripMicros.size()}};
    line["round_trip_ms"] = roundTrip;
    line["bytes_per_second"] =
        report.bytesPerSecond > 0 ? Json(report.bytesPerSecond) : Json(nullptr);
    line["line_bytes_per_second"] = kLineBytesPerSecond;
    line["line_errors"] = report.lineErrors;
    line["patterns"] = patterns;
    // Paths that are not UTF-8 stay valid JSON, as in the commands' lines.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int RunLoopbackInvocation(const Invocation& invocation, const std::vector<ListedPort>& listed,
                          std::ostream& out, std::ostream& err) {
    LoopbackReport report;
    int portNumber = kDevicePortNumber;
    report.device = invocation.device;
    if (report.device.empty()) {
        const ListedPort* found =
            FindListedPort(listed, invocation.portNumber, invocation.portName, err);
        if (found == nullptr) return kExitPortUnavailable;
        portNumber = found->number;
        report.port = found->name;
        report.device = found->port.device;
    }
    if (invocation.toPortNumber != 0) {
        const ListedPort* found =
            FindListedPort(listed, invocation.toPortNumber, invocation.toPortName, err);
        if (found == nullptr) return kExitPortUnavailable;
        report.toPort = found->name;
        report.toDevice = found->port.device;
    }
    // The open below takes only a number, so the number must be tied to its device path first.
    SetComPortDevices({{portNumber, report.device}});
    SetOpenFailureNames(invocation.device.empty()
                            ? std::map<int, std::string>{}
                            : std::map<int, std::string>{{portNumber, invocation.device}});

    // Set up before the port is opened, so that from then on a signal only sets the flag and the
    // run still reaches the calls that close the ports.
    CatchInterruptions();
    // The very open every command uses, so that a passed test vouches for their line settings.
    if (!OpenModulePort(portNumber)) {
        err << "zelk-qrt-cli: " << OpenFailureText() << '\n';
        return kExitPortUnavailable;
    }
    ComPortIo comPort;
    WatchedPort first(comPort);
    const LoopbackEnd firstEnd{first, DisplayName(report.port, report.device)};
    if (report.toDevice.empty()) {
        RunLoopback(firstEnd, nullptr, report);
    } else {
        SerialPort secondPort;
        if (!secondPort.OpenModuleLine(report.toDevice)) {
            // The first port is already open here and must be closed on this way out too.
            CloseComPort();
            err << "zelk-qrt-cli: cannot open " << report.toPort << " (" << report.toDevice
                << "): " << secondPort.FailureReason() << '\n';
            return kExitPortUnavailable;
        }
        // The wrappers refer to one another by reference, so they are declared from the inside
        // out: the port, its PortIo, then the watch around it.
        SecondPortIo secondIo(secondPort);
        WatchedPort second(secondIo);
        const LoopbackEnd secondEnd{second, report.toPort};
        RunLoopback(firstEnd, &secondEnd, report);
        secondPort.Close();
    }
    CloseComPort();

    // The report is put together in memory and handed over whole, for an interrupted run as well.
    // A report that could not be written decides the exit status ahead of the test's own result.
    std::ostringstream text;
    if (invocation.json)
        text << LoopbackJson(report) << '\n';
    else
        WriteLoopbackText(text, report);
    if (!WriteReport(out, text.str(), err)) return kExitReportLost;
    if (report.interrupted) {
        err << "zelk-qrt-cli: interrupted\n";
        // The shell convention for a program ended by a signal: SIGINT is 2, so Ctrl-C gives 130.
        return 128 + InterruptingSignal();
    }
    return report.Passed() ? kExitOk : kExitCommandFailed;
}

}  // namespace zelk::cli
