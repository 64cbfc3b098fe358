#include "Interruption.h"

#include <signal.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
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
    // A second one ends the program at once, whatever it is waiting for.
    if (interruptingSignal != 0) EndNowAsInterrupted();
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

#ifdef _WIN32

// How long a start waits for the hidden window: milliseconds on Windows, a second or so for
// Wine's first window of a session.
constexpr DWORD kWindowStartLimitMs = 10000;

// Set once the program has done its ending work, when it exits: a handler for a closing console
// or an ending session waits for it, since Windows ends the process as soon as the handler
// returns.
HANDLE EndingDone() {
    static const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return done;
}

// Asks the program to end its work as for Ctrl+Break, then waits until it has, or until the
// grace is over.
void EndAndWait() {
    // Not a second interruption: the program is given its grace to end whatever came before.
    if (interruptingSignal == 0) NoteSignal(SIGBREAK);
    ::WaitForSingleObject(EndingDone(), static_cast<DWORD>(kEndingGrace.count()));
}

BOOL WINAPI ConsoleHandler(DWORD event) {
    return HandleConsoleEvent(event) ? TRUE : FALSE;
}

// Log-off and shutdown reach a process that has loaded user32 (libpq loads it through shell32)
// only as window messages: a hidden top-level window of its own takes them. (A message-only
// window would not: those messages are broadcast to top-level windows.)
LRESULT CALLBACK SessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION) {
        if (wParam != FALSE) EndAndWait();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Returns once the window is there (or could not be made): a program that ended while its
// window was still being made could hang in the window system's start.
void WatchSessionEnd() {
    const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread([ready] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = SessionWindowProcedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ZelkQrtSessionEnd";
        // Never shown: WS_OVERLAPPED without WS_VISIBLE.
        const HWND window =
            ::RegisterClassW(&windowClass) == 0
                ? nullptr
                : ::CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0,
                                    nullptr, nullptr, windowClass.hInstance, nullptr);
        ::SetEvent(ready);
        if (window == nullptr) return;
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }).detach();
    // The event is left open: after a wait that timed out, the thread still sets it.
    if (ready != nullptr) ::WaitForSingleObject(ready, kWindowStartLimitMs);
}

#endif

}  // namespace

#ifdef _WIN32

bool HandleConsoleEvent(unsigned long event) {
    switch (event) {
        case CTRL_C_EVENT:
            NoteSignal(SIGINT);
            return true;
        case CTRL_BREAK_EVENT:
            NoteSignal(SIGBREAK);
            return true;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            EndAndWait();
            return true;
        default:
            return false;
    }
}

void MarkEndingDone() {
    ::SetEvent(EndingDone());
}

bool HandleSessionEnd(unsigned long message, bool ending) {
    return SessionWindowProcedure(nullptr, static_cast<UINT>(message), ending ? TRUE : FALSE, 0) !=
           0;
}

#endif

void CatchInterruptions() {
#ifdef _WIN32
    // SIGTERM and SIGINT as raise() sends them; the console's own events go to the handler,
    // which is asked before the C library's (the last handler set is asked first).
    for (int signal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal, NoteSignal);
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) {
        ::SetConsoleCtrlHandler(ConsoleHandler, TRUE);
        // The ending work is done when the program exits.
        std::atexit([] { MarkEndingDone(); });
        WatchSessionEnd();
    }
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

void EndNowAsInterrupted() {
    const int signal = interruptingSignal != 0 ? int(interruptingSignal) : SIGINT;
#ifdef _WIN32
    std::_Exit(128 + signal);
#else
    // Ended by the signal itself, as the shell expects of an interrupted program (status 130
    // for SIGINT); no exit handler runs. Safe in a signal handler.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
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
