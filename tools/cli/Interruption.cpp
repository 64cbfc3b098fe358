#include "Interruption.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace zelk::cli {
namespace {

// How long a wait goes on before it looks at the flag again.
constexpr std::uint32_t kSliceMs = 50;

// Set by a signal handler, read by the thread that runs the commands. On Windows the handler
// runs on a thread of its own (the console's control handler), so a plain volatile would be a
// data race; a lock-free atomic is both safe in a handler and across threads.
std::atomic<int> interruptingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void NoteSignal(int signal) {
    interruptingSignal = signal;
}

}  // namespace

void CatchInterruptions() {
#ifdef _WIN32
    // Windows has no sigaction; its C library turns Ctrl+C and Ctrl+Break into these signals.
    for (int signal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal, NoteSignal);
#else
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

int InterruptingSignal() {
    return interruptingSignal;
}

void PauseUnlessInterrupted(std::uint32_t milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (InterruptingSignal() == 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(kSliceMs)));
    }
}

int WatchedPort::Read(std::uint8_t* buffer, std::size_t count) {
    return InterruptingSignal() != 0 ? -3 : port_.Read(buffer, count);
}

int WatchedPort::ReadWaiting(std::uint8_t* buffer, std::size_t count) {
    return InterruptingSignal() != 0 ? -3 : port_.ReadWaiting(buffer, count);
}

int WatchedPort::Write(const std::uint8_t* buffer, std::size_t count) {
    return InterruptingSignal() != 0 ? -3 : port_.Write(buffer, count);
}

void WatchedPort::WaitForInput(std::uint32_t milliseconds) {
    if (InterruptingSignal() != 0) return;
    port_.WaitForInput(std::min(milliseconds, kSliceMs));
    if (onWait_) onWait_();
}

}  // namespace zelk::cli
