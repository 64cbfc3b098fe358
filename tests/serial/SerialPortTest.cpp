// Several SerialPorts open at once, each on its own pseudo-terminal, as a station holds its
// fixtures; each is the tool's port in every respect but being one of many.

#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "serial/OpenFailure.h"
#include "support/PseudoTerminal.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects up to `count` bytes with a bounded wait before each read. A result of 0 or below ends
// the loop, so a lost byte shows as a short vector and not as a hang. Each read asks for no more
// than is still missing, which leaves surplus bytes in the port for later checks.
Bytes ReadArrived(SerialPort& port, std::size_t count) {
    Bytes bytes;
    while (bytes.size() < count) {
        port.WaitForInput(2000);
        std::array<std::uint8_t, 16> chunk{};
        const int got =
            port.ReadWaiting(chunk.data(), std::min(chunk.size(), count - bytes.size()));
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    return bytes;
}

TEST(SerialPort, PortsOpenAtOnceKeepTheirTrafficApart) {
    testing::PseudoTerminal first, second;
    SerialPort a, b;
    ASSERT_TRUE(a.OpenModuleLine(first.SlavePath())) << a.FailureReason();
    ASSERT_TRUE(b.OpenModuleLine(second.SlavePath())) << b.FailureReason();

    // The frames differ in their second and fourth bytes, so one arriving on the wrong line cannot
    // pass for the other.
    const Bytes toA{0x02, 0xA0, 0x00, 0xA2, 0x03};
    const Bytes toB{0x02, 0xB0, 0x00, 0xB2, 0x03};
    ASSERT_EQ(a.Write(toA.data(), toA.size()), 1);
    ASSERT_EQ(b.Write(toB.data(), toB.size()), 1);
    EXPECT_EQ(first.Receive(toA.size()), toA);
    EXPECT_EQ(second.Receive(toB.size()), toB);

    // The lines carry different bytes and different counts; the last read on `a` shows that
    // nothing of the second line's input reached it.
    second.Send({0x42, 0x43});
    first.Send({0x41});
    EXPECT_EQ(ReadArrived(a, 1), Bytes{0x41});
    EXPECT_EQ(ReadArrived(b, 2), (Bytes{0x42, 0x43}));
    std::uint8_t byte = 0;
    EXPECT_EQ(a.ReadWaiting(&byte, 1), 0);
}

TEST(SerialPort, ASecondOpenerOfTheSameDeviceIsRefusedAndSaysWhy) {
    testing::PseudoTerminal pty;
    SerialPort holder, other;
    ASSERT_TRUE(holder.OpenModuleLine(pty.SlavePath()));
    EXPECT_FALSE(other.OpenModuleLine(pty.SlavePath()));
    EXPECT_FALSE(other.IsOpen());
    // Root passes TIOCEXCL and meets the lock instead; either way the reason names the holder.
    EXPECT_TRUE(other.FailureReason() == kPortInUse ||
                other.FailureReason().find("held by another program") == 0)
        << other.FailureReason();

    // The close has to give up both the exclusive mark and the lock, or the retry would be refused
    // again.
    ASSERT_TRUE(holder.Close());
    EXPECT_TRUE(other.OpenModuleLine(pty.SlavePath())) << other.FailureReason();
    EXPECT_TRUE(other.FailureReason().empty());
}

TEST(SerialPort, AMovedPortIsHeldByItsNewOwnerAndReleasedOnce) {
    testing::PseudoTerminal pty;
    SerialPort moved;
    {
        // The inner scope destroys the moved-from port while `moved` lives on. If its destructor
        // still closed the device, the write below would fail.
        SerialPort original;
        ASSERT_TRUE(original.OpenModuleLine(pty.SlavePath()));
        moved = std::move(original);
        EXPECT_FALSE(original.IsOpen());
    }
    ASSERT_TRUE(moved.IsOpen());
    const Bytes frame{0x02, 0xA0, 0x00, 0xA2, 0x03};
    EXPECT_EQ(moved.Write(frame.data(), frame.size()), 1);
    EXPECT_EQ(pty.Receive(frame.size()), frame);

    SerialPort again;
    EXPECT_FALSE(again.OpenModuleLine(pty.SlavePath()));
    // Assigning an empty port must close the device `moved` held; the refusal just before shows it
    // was still held until here.
    moved = SerialPort();
    EXPECT_TRUE(again.OpenModuleLine(pty.SlavePath())) << again.FailureReason();
}

TEST(SerialPort, AMissingDeviceIsNamedAsMissing) {
    SerialPort port;
    EXPECT_FALSE(port.OpenModuleLine("/dev/zelk-no-such-device"));
    EXPECT_EQ(port.FailureReason(), kDeviceMissing);
    std::uint8_t byte = 0;
    // With nothing open both calls give -3, apart from the 0 that means no byte is waiting.
    EXPECT_EQ(port.ReadWaiting(&byte, 1), -3);
    EXPECT_EQ(port.Write(&byte, 1), -3);
}

}  // namespace
}  // namespace zelk
