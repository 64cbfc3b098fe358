// zelk_bench_startup_timer PROGRAM [ARGS...]
//
// Starts PROGRAM on the X display of $DISPLAY and prints one line, "<ms> <kB> <cpu ms>": the time
// from the exec to the moment its first top-level window is mapped, the program's peak resident
// memory, and the processor time its threads had used when the window was mapped. On a shared
// machine the processor time varies far less than the elapsed time. The program is stopped with
// SIGTERM a moment after its window is mapped, so that its first paint counts towards the peak.
// Exit status 1 when the program ends or takes longer than 30 s without mapping a window.

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTimeLimit = std::chrono::seconds(30);
// How long the program may go on after its window is mapped: its first paint happens here.
constexpr auto kSettle = std::chrono::milliseconds(300);

// Waits for the first MapNotify of a top-level window (the caller watches the root window's
// substructure), or for the child to end.
bool WaitForMappedWindow(xcb_connection_t* connection, pid_t child) {
    const Clock::time_point deadline = Clock::now() + kTimeLimit;
    pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
            if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY) continue;
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(raw);
            if (!map->override_redirect) return true;
        }
        if (xcb_connection_has_error(connection) != 0) return false;
        if (::waitpid(child, nullptr, WNOHANG) == child) return false;
        ::poll(&fd, 1, 5);
    }
    return false;
}

// The processor time all threads of `pid` have used so far, from the scheduler's statistics.
double ProcessorMilliseconds(pid_t pid) {
    double total = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long nanoseconds = 0;
        if (schedstat >> nanoseconds) total += static_cast<double>(nanoseconds) / 1e6;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: zelk_bench_startup_timer PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fputs("zelk_bench_startup_timer: cannot open the display\n", stderr);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    // A round trip, so that the server watches the root window before the program starts.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror("exec");
        ::_exit(127);
    }
    const bool mapped = WaitForMappedWindow(connection, child);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpuMs = mapped ? ProcessorMilliseconds(child) : 0;
    if (mapped) ::usleep(std::chrono::microseconds(kSettle).count());
    ::kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    xcb_disconnect(connection);
    if (!mapped) {
        std::fprintf(stderr, "zelk_bench_startup_timer: %s mapped no window\n", argv[1]);
        return 1;
    }
    std::printf("%.1f %ld %.1f\n", ms, usage.ru_maxrss, cpuMs);
    return 0;
}
