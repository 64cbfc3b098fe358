#pragma once

// The one-line indicator an interactive terminal shows on standard error while the LED test
// waits for its reply (up to 10 s): how long it has waited, of how long it may.

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zelk::cli {

class LedProgress {
  public:
    // Shows nothing unless `enabled`.
    LedProgress(std::FILE* terminal, bool enabled) : terminal_(terminal), enabled_(enabled) {}

    // The LED test's frame has gone out; it may wait `timeoutMs`.
    void Start(std::uint32_t timeoutMs);
    // Redraws the line when a tenth of a second has passed since the last drawing.
    void Tick();
    // Removes the line, if one is shown.
    void Stop();

  private:
    using Clock = std::chrono::steady_clock;
    void Draw();

    std::FILE* terminal_;
    bool enabled_;
    bool running_ = false;
    std::uint32_t timeoutMs_ = 0;
    Clock::time_point start_;
    Clock::time_point drawn_;
    int drawnWidth_ = 0;  // the widest line drawn, which Stop blanks out
};

}  // namespace zelk::cli
