// The time-out on the millisecond counter, with a simulated clock so that "late" is visible too.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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

// A line that is never quiet: a byte of `pattern` is always waiting, and the clock moves on one
// millisecond per read. Past `readsAllowed` reads the line fails, so that a wait which never
// ends shows as a port error instead of a hung test.
class ChatteringLine final : public PortIo {
  public:
    explicit ChatteringLine(std::vector<std::uint8_t> pattern) : pattern_(std::move(pattern)) {}

    int Read(std::uint8_t* buffer, std::size_t count) override {
        return ReadWaiting(buffer, count) > 0 ? 1 : -3;
    }
    int ReadWaiting(std::uint8_t* buffer, std::size_t count) override {
        if (reads++ >= readsAllowed) return -3;
        ++now;
        for (std::size_t i = 0; i < count; ++i) buffer[i] = pattern_[next_++ % pattern_.size()];
        return static_cast<int>(count);
    }
    int Write(const std::uint8_t*, std::size_t) override { return 1; }
    void WaitForInput(std::uint32_t) override {}

    std::uint32_t now = 0;
    std::size_t reads = 0;
    std::size_t readsAllowed = 100000;

  private:
    std::vector<std::uint8_t> pattern_;
    std::size_t next_ = 0;
};

// Bytes that never hold a start byte, as from a module talking at another baud rate, end the
// wait at its time-out like silence does, with or without the command's code.
TEST(ReceiveTimeout, EndsAtTheTimeoutOnALineThatNeverFallsQuiet) {
    const std::vector<std::vector<std::uint8_t>> patterns = {
        {0x00}, {0xFF}, {0x55, 0xAA}, {0x80, 0x03, 0x7E, 0x01}};
    for (const auto& pattern : patterns) {
        for (const std::optional<std::uint8_t> commandCode :
             {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{0xA0}}) {
            MemoryConsole console;
            ChatteringLine line(pattern);
            line.now = 0xFFFFFFF0u;
            ModuleProtocol protocol(console, line, [&line] { return line.now; });

            EXPECT_EQ(protocol.ReceiveReply(250, commandCode), ResultTimeout)
                << "pattern starting " << int{pattern[0]};
            EXPECT_EQ(static_cast<std::uint32_t>(line.now - 0xFFFFFFF0u), 250u);
            EXPECT_TRUE(console.rx.lines.empty());
        }
    }
}

}  // namespace
}  // namespace zelk
