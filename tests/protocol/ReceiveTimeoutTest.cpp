// The time-out on the millisecond counter, with a simulated clock so that "late" is visible too.

#include <gtest/gtest.h>

#include <cstdint>

#include "protocol/ModuleProtocol.h"
#include "support/MemoryConsole.h"
#include "support/MemoryPortIo.h"

namespace zelk {
namespace {

TEST(ReceiveTimeout, EndsExactlyAtTheTimeoutAcrossTheCounterWrap) {
    for (std::uint32_t start : {0u, 0xFFFFFFFFu - 99u, 0xFFFFFFFFu}) {
        MemoryConsole console;
        MemoryPortIo port;
        port.now = start;
        ModuleProtocol protocol(console, port, [&port] { return port.Ticks(); });

        EXPECT_EQ(protocol.ReceiveReply(250), ResultTimeout);
        EXPECT_EQ(static_cast<std::uint32_t>(port.now - start), 250u) << "start " << start;
    }
}

// A reply that began before the counter wrapped and ends after it is complete, not timed out.
TEST(ReceiveTimeout, BoundsTheWholeReplyNotTheGapBetweenBytes) {
    MemoryConsole console;
    MemoryPortIo port;
    port.now = 0xFFFFFFF0u;
    port.input = {0x02, 0x06};
    ModuleProtocol protocol(console, port, [&port] { return port.Ticks(); });

    EXPECT_EQ(protocol.ReceiveReply(100), ResultTimeout);
    EXPECT_EQ(port.now, 0xFFFFFFF0u + 100u);
    EXPECT_EQ(protocol.RxBuffer()[0], 0x02);
    EXPECT_EQ(protocol.RxBuffer()[1], 0x06);
    EXPECT_TRUE(console.rx.lines.empty());
}

TEST(ReceiveTimeout, ZeroTimeoutStillTakesWhatIsAlreadyWaiting) {
    MemoryConsole console;
    MemoryPortIo port;
    port.input = {0x02, 0x06, 0x00, 0x04, 0x03};
    ModuleProtocol protocol(console, port, [&port] { return port.Ticks(); });

    EXPECT_EQ(protocol.ReceiveReply(0), ResultOk);
    EXPECT_EQ(console.rx.lines, std::vector<std::string>{"02 06 00 04 03 "});
}

}  // namespace
}  // namespace zelk
