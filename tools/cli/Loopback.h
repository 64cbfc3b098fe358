#pragma once

// The bench's line self-test: patterns sent through a port with the tool's own line settings and
// checked as they come back, through a loopback plug (TX bridged to RX) on one port or a
// null-modem cable between two. It shows whether the PC's adapter, cable and line settings work
// before a module is blamed. No module command is ever sent.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "PortList.h"
#include "protocol/PortIo.h"

namespace zelk::cli {

// What 115200 baud, 8 data bits, no parity and one stop bit carry: ten bits a byte.
inline constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

// The first thing wrong, by what the technician checks first.
enum class LoopbackFault {
    None,
    NoEcho,     // nothing came back
    Garbled,    // bytes came back, but other bytes than were sent
    Lost,       // some bytes never came back, the rest in order
    LineError,  // the adapter counted framing, parity or overrun errors
    PortGone,   // the port stopped working (an adapter pulled)
    Slow,       // every byte came back, far slower than the line's speed
};

// "passed", "no-echo", "garbled", "lost", "line-error", "port-gone", "slow".
std::string_view FaultWord(LoopbackFault fault);

struct LoopbackPattern {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// The patterns in the order they are sent: every byte value, runs of 0x00, 0xFF, 0x55 and 0xAA,
// then blocks of random bytes, each short enough to fit a driver's receive queue whole.
const std::vector<LoopbackPattern>& LoopbackPatterns();

// One pattern in one direction.
struct PatternOutcome {
    std::string name;
    std::string from, to;
    std::size_t sent = 0;
    std::size_t received = 0;
    bool passed = false;
    std::uint64_t micros = 0;  // from the write to the last byte back
};

// One end of the test: a port open with the tool's line settings, and its name for the report.
struct LoopbackEnd {
    PortIo& port;
    std::string name;  // "COM03", or the device path a person typed
};

struct LoopbackReport {
    std::string port, device;      // the first port: its COM name (empty with --device), path
    std::string toPort, toDevice;  // the second port of a null-modem pair; empty for a plug
    std::size_t probesSent = 0;
    std::vector<std::uint64_t> roundTripMicros;  // of each probe that came back, in order
    std::vector<PatternOutcome> patterns;        // as far as the test went
    double bytesPerSecond = 0;                   // over the random blocks; 0 when none passed
    int lineErrors = 0;
    LoopbackFault fault = LoopbackFault::None;
    std::string faultPattern;  // the probe or pattern that showed the fault
    std::size_t faultOffset = 0;
    bool interrupted = false;

    bool Passed() const { return fault == LoopbackFault::None && !interrupted; }
};

// Sends the probes and patterns from `first` and checks them: back on `first` when `second` is
// null (a plug), else on `second`, and then the same from `second` back to `first`. Stops at the
// first fault. Fills everything of the report but the port names.
void RunLoopback(LoopbackEnd first, const LoopbackEnd* second, LoopbackReport& report);

// What the outcome means for the technician, in plain words, with what to check.
std::string LoopbackAdvice(const LoopbackReport& report);

// The report as text for a person, or as one JSON object (without its line break).
void WriteLoopbackText(std::ostream& out, const LoopbackReport& report);
std::string LoopbackJson(const LoopbackReport& report);

// Runs `zelk-qrt-cli loopback`: opens the port(s) as the commands open theirs, runs the test and
// reports it. Returns the exit status.
int RunLoopbackInvocation(const Invocation& invocation, const std::vector<ListedPort>& listed,
                          std::ostream& out, std::ostream& err);

}  // namespace zelk::cli
