#include "Interruption.h"

#include <signal.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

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

// The self-pipe the handler writes to; never drained, so it stays readable once written.
std::atomic<int> wakeRead{-1};
std::atomic<int> wakeWrite{-1};

void NoteSignal(int signal) {
    interruptingSignal = signal;
#ifndef _WIN32
    if (const int fd = wakeWrite; fd >= 0) {
        const int saved = errno;
        const char byte = 1;
        // A full pipe is readable already; nothing else can go wrong that a handler could mend.
        [[maybe_unused]] const auto wrote = ::write(fd, &byte, 1);
        errno = saved;
    }
#endif
}

}  // namespace

void CatchInterruptions() {
#ifdef _WIN32
    // Windows has no sigaction; its C library turns Ctrl+C and Ctrl+Break into these signals.
    for (int signal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal, NoteSignal);
#else
    if (wakeRead < 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            wakeRead = ends[0];
            wakeWrite = ends[1];
        }
    }
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

int InterruptingSignal() {
    return interruptingSignal;
}

int InterruptionWakeDescriptor() {
    return wakeRead;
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
