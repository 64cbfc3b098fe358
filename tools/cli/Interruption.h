#pragma once

// Ctrl-C (and SIGTERM, SIGHUP) while a command runs: the signal only sets a flag; the port the
// protocol talks through looks at it, so the exchange under way is abandoned within a fraction of
// a second, nothing more is written to the module, and the program can close the port and end.

#include <chrono>
#include <cstdint>
#include <functional>

#include "protocol/PortIo.h"

namespace zelk::cli {

// Routes SIGINT, SIGTERM and SIGHUP to the flag below; a second one ends the program at once. On
// Windows, Ctrl+C and Ctrl+Break set it too; so do a closing console window, a log-off and a
// shutdown, whose handler then waits until the program exits (its units recorded, its ports
// closed), at most kEndingGrace: Windows ends the process as soon as the handler returns, and about
// 5 s after the console closed anyway.
void CatchInterruptions();

inline constexpr std::chrono::milliseconds kEndingGrace{3000};

#ifdef _WIN32
// What the console control handler does with `event` (CTRL_C_EVENT …): true when it handled it.
bool HandleConsoleEvent(unsigned long event);

// What the hidden window does with WM_QUERYENDSESSION or WM_ENDSESSION (`ending`: its wParam):
// the value it returns, as a truth value.
bool HandleSessionEnd(unsigned long message, bool ending);

// The program's ending work is done: a waiting handler returns. Called at exit.
void MarkEndingDone();
#endif

// Ends the program now, as the signal that interrupted it would have (exit status 128 + signal),
// with no exit handler run and no thread waited for.
[[noreturn]] void EndNowAsInterrupted();

// The signal that asked the program to end, or 0.
int InterruptingSignal();

// A descriptor that turns readable when an interruption is caught, and stays readable: a wait
// that polls it beside its line ends at once, in whichever thread it runs, with no slices.
// -1 before CatchInterruptions, and on Windows.
int InterruptionWakeDescriptor();

// Waits `milliseconds`, or less when interrupted.
void PauseUnlessInterrupted(std::uint32_t milliseconds);

// The serial port, watched for an interruption. Waiting for the reply is cut into short slices so
// that the flag is seen soon; a reply still ends the wait the moment it arrives. Once
// interrupted, reads and writes fail at once, so the rest of a command (or of Test ALL) ends as a
// port error without touching the line.
class WatchedPort final : public PortIo {
  public:
    // `onWait` is called after every slice of waiting, e.g. to move a progress indicator.
    explicit WatchedPort(PortIo& port, std::function<void()> onWait = {})
        : port_(port), onWait_(std::move(onWait)) {}

    int Read(std::uint8_t* buffer, std::size_t count) override;
    int ReadWaiting(std::uint8_t* buffer, std::size_t count) override;
    int Write(const std::uint8_t* buffer, std::size_t count) override;
    void WaitForInput(std::uint32_t milliseconds) override;

  private:
    PortIo& port_;
    std::function<void()> onWait_;
};

}  // namespace zelk::cli
