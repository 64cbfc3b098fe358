#include "LedProgress.h"

#include <algorithm>
#include <string>

namespace zelk::cli {
namespace {

constexpr int kBarWidth = 20;

}  // namespace

void LedProgress::Start(std::uint32_t timeoutMs) {
    if (!enabled_) return;
    running_ = true;
    timeoutMs_ = timeoutMs;
    start_ = Clock::now();
    Draw();
}

void LedProgress::Tick() {
    if (running_ && Clock::now() - drawn_ >= std::chrono::milliseconds(100)) Draw();
}

// Blanks over the line rather than an escape sequence to clear it: a Windows console without
// VT processing would print the sequence as text.
void LedProgress::Stop() {
    if (!running_) return;
    running_ = false;
    std::fprintf(terminal_, "\r%*s\r", drawnWidth_, "");
    std::fflush(terminal_);
}

void LedProgress::Draw() {
    drawn_ = Clock::now();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(drawn_ - start_).count();
    const double share =
        std::clamp(static_cast<double>(waited) / std::max<std::uint32_t>(timeoutMs_, 1), 0.0, 1.0);
    const int filled = static_cast<int>(share * kBarWidth);
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
    const int width = std::fprintf(
        terminal_, "\rLED test: waiting for the module [%s] %4.1f s of %u s ", bar.c_str(),
        static_cast<double>(waited) / 1000.0, static_cast<unsigned>(timeoutMs_ / 1000));
    drawnWidth_ = std::max(drawnWidth_, width - 1);  // without the "\r"
    std::fflush(terminal_);
}

}  // namespace zelk::cli
