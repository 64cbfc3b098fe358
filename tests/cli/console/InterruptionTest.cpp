// Ctrl-C delivered on another thread, as Windows delivers it: its console control handler runs
// on a thread of its own, while the commands run on the main thread.

#include "Interruption.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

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

}  // namespace
}  // namespace zelk::cli
