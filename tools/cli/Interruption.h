#pragma once

// Ctrl-C (and SIGTERM, SIGHUP) while a command runs: the signal only sets a flag; the port the
// protocol talks through looks at it, so the exchange under way is abandoned within a fraction of
// a second, nothing more is written to the module, and the program can close the port and end.

#include <cstdint>
#include <functional>

#include "protocol/PortIo.h"

namespace zelk::cli {

// Routes SIGINT, SIGTERM and SIGHUP to the flag below.
void CatchInterruptions();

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
