// Ctrl-C delivered on another thread, as Windows delivers it: its console control handler runs
// on a thread of its own, while the commands run on the main thread.

#include "Interruption.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/MemoryPortIo.h"

namespace zelk::cli {
namespace {

TEST(InterruptionTest, ASignalOnAnotherThreadEndsTheWaitAndStopsThePort) {
    CatchInterruptions();
    ASSERT_EQ(InterruptingSignal(), 0);

    const auto start = std::chrono::steady_clock::now();
    std::thread console([] { std::raise(SIGINT); });
    PauseUnlessInterrupted(60000);
    const auto waited = std::chrono::steady_clock::now() - start;
    console.join();

    EXPECT_EQ(InterruptingSignal(), SIGINT);
    EXPECT_LT(waited, std::chrono::seconds(30));  // well before the pause would have ended
    // Nothing more reaches the module.
    MemoryPortIo port;
    port.input = {0x02};
    WatchedPort watched(port);
    std::uint8_t byte = 0x02;
    EXPECT_EQ(watched.Write(&byte, 1), -3);
    EXPECT_EQ(watched.Read(&byte, 1), -3);
    EXPECT_TRUE(port.written.empty());
}

#ifdef _WIN32
// A closing console, a log-off or a shutdown: Windows ends the process when the handler returns,
// so the handler asks the program to end, then waits until the program says it has (at exit)
// or the grace is over. Ctrl+C and Ctrl+Break only ask.
struct EndingCase {
    const char* what;
    std::function<bool()> deliver;
    int signal;
    bool waits;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.what;
}

class ConsoleEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ConsoleEnding, AsksTheProgramToEndAndWaitsForItWhereWindowsWouldEndIt) {
    const EndingCase& c = GetParam();
    CatchInterruptions();
    std::atomic<bool> returned{false};
    bool answer = false;
    std::thread handler([&] {
        answer = c.deliver();
        returned = true;
    });
    PauseUnlessInterrupted(10000);
    EXPECT_EQ(InterruptingSignal(), c.signal);
    if (c.waits) {
        // Still held while the program records its units and closes its ports.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(returned);
        MarkEndingDone();
    }
    handler.join();
    EXPECT_TRUE(answer);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ConsoleEnding,
    ::testing::Values(
        EndingCase{"CtrlC", [] { return HandleConsoleEvent(CTRL_C_EVENT); }, SIGINT, false},
        EndingCase{"CtrlBreak", [] { return HandleConsoleEvent(CTRL_BREAK_EVENT); }, SIGBREAK,
                   false},
        EndingCase{"Close", [] { return HandleConsoleEvent(CTRL_CLOSE_EVENT); }, SIGBREAK, true},
        EndingCase{"Logoff", [] { return HandleConsoleEvent(CTRL_LOGOFF_EVENT); }, SIGBREAK, true},
        EndingCase{"Shutdown", [] { return HandleConsoleEvent(CTRL_SHUTDOWN_EVENT); }, SIGBREAK,
                   true},
        // The hidden window's messages: the ending session is agreed to, then waited for.
        EndingCase{"EndSession",
                   [] {
                       return HandleSessionEnd(WM_QUERYENDSESSION, false) &&
                              !HandleSessionEnd(WM_ENDSESSION, true);
                   },
                   SIGBREAK, true}),
    [](const ::testing::TestParamInfo<EndingCase>& param) {
        return std::string(param.param.what);
    });

TEST(ConsoleEndingGrace, ARunThatNeverEndsIsLeftToWindowsAfterTheGrace) {
    CatchInterruptions();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(HandleConsoleEvent(CTRL_CLOSE_EVENT));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kEndingGrace - std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::milliseconds(4500));  // before Windows's own 5 s
    // A session that does not end (another program refused it) changes nothing.
    EXPECT_FALSE(HandleSessionEnd(WM_ENDSESSION, false));
    EXPECT_FALSE(HandleConsoleEvent(0xFFFF));
}
#endif

}  // namespace
}  // namespace zelk::cli
