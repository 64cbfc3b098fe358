// Reception over a real serial line: a pseudo-terminal whose far end plays the module and writes
// scripted byte sequences.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/ModuleProtocol.h"
#include "protocol/PortIo.h"
#include "serial/Util.h"
#include "support/MemoryConsole.h"
#include "support/PseudoTerminal.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// BuildFrame adds the start byte, length, check byte and end byte around the data, so a frame is
// five bytes longer than its data.
Bytes Reply(std::uint8_t code, Bytes data = {}) {
    return BuildFrame(code, data);
}

// Neighbouring bytes differ, so a lost or shifted byte shows up in a comparison. Above 256 bytes
// the values start again at 0.
Bytes Counting(std::size_t count) {
    Bytes data(count);
    for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(i);
    return data;
}

// Takes the first part by value, grows it and fills the new tail, so the caller's frames stay
// unchanged.
Bytes Joined(Bytes first, const Bytes& second) {
    first.resize(first.size() + second.size());
    std::copy(second.begin(), second.end(), first.end() - static_cast<long>(second.size()));
    return first;
}

// The port opened through Util on the slave side of a pseudo-terminal; the test holds the master.
class PtyReception : public ::testing::Test {
  protected:
    void SetUp() override {
        // The port is opened by number, so number 1 has to be mapped to the slave's path first. A
        // failed open ends the set-up and the test body is not run.
        SetComPortDevices({{1, pty_.SlavePath()}});
        ASSERT_TRUE(OpenModulePort(1));
    }
    // The open port is kept behind Util's free functions and not in this fixture, so it has to be
    // closed here before the next test opens its own.
    void TearDown() override { CloseComPort(); }

    // What is written waits in the line until it is read, so a test can write first and receive
    // afterwards on the same thread.
    void PeerWrites(const Bytes& bytes) const { pty_.Send(bytes); }
    void PeerHangsUp() { pty_.HangUp(); }

    // Reads the command frame of `length` bytes from the line, then answers with `reply`.
    std::jthread Responder(std::size_t length, Bytes reply) const {
        // The answer must wait for the command, because sending discards input already queued.
        // With fewer bytes than `length` nothing is answered. The jthread joins when the test's
        // local goes out of scope, before the members it uses are destroyed.
        return std::jthread([this, length, reply = std::move(reply)] {
            if (pty_.Receive(length).size() == length) pty_.Send(reply);
        });
    }

    testing::PseudoTerminal pty_;
    MemoryConsole console_;
    ComPortIo port_;
    // Declared last because it is built on the console and the port, which must exist before it
    // and outlive it.
    ModuleProtocol protocol_{console_, port_};
};

struct ReceptionCase {
    const char* name;
    Bytes script;  // what the module writes
    std::uint32_t timeout;
    int result;
    Bytes logged;  // the frame the Rx log must gain; empty: nothing logged
    Bytes stored;  // what must then stand at the start of RxBuffer; empty: what fits of `logged`
};

void PrintTo(const ReceptionCase& c, std::ostream* os) {
    *os << c.name;
}

// The check byte is the XOR of the bytes before it: 02 ^ 06 ^ 00 = 04.
const Bytes kAck = {0x02, 0x06, 0x00, 0x04, 0x03};
const Bytes kNak = {0x02, 0x15, 0x00, 0x17, 0x03};
// 200 data bytes make a frame of 205, too long for RxBuffer; the longest one accepted below has
// 123 data bytes, 128 in all.
const Bytes kOverlong = Reply(0x06, Counting(200));

std::vector<ReceptionCase> ReceptionCases() {
    // The check byte 04 is right and only the end byte differs from 03, so the frame is still
    // accepted.
    const Bytes badEnd = {0x02, 0x06, 0x00, 0x04, 0xFF};
    // The XOR would be 02 ^ 06 ^ 01 ^ 2A = 2F; the 05 in its place leaves the data byte out.
    const Bytes badCheck = {0x02, 0x06, 0x01, 0x2A, 0x05, 0x03};
    // 17 would be right. The result is a checksum error and not a NAK, so the check byte counts
    // before the code does.
    const Bytes badCheckNak = {0x02, 0x15, 0x00, 0x16, 0x03};
    // Announces three data bytes, so eight bytes in all, but ends after four. What came is not
    // logged, yet it stands in RxBuffer.
    const Bytes cutOff = {0x02, 0x06, 0x03, 0xAA};
    return {
        {"Nak", kNak, 1000, ResultNak, kNak, {}},
        {"ModuleReportsCheckByteError", Reply(0x82), 1000, ResultChecksumError, Reply(0x82), {}},
        {"Code06", kAck, 1000, ResultOk, kAck, {}},
        {"Code00WithData", Reply(0x00, {1, 2, 3}), 1000, ResultOk, Reply(0x00, {1, 2, 3}), {}},
        {"NoiseBeforeStart", Joined({0xFF, 0x00}, kAck), 1000, ResultOk, kAck, {}},
        {"Length123FillsTheBuffer",
         Reply(0x06, Counting(123)),
         1000,
         ResultOk,
         Reply(0x06, Counting(123)),
         {}},
        {"StartByteInsideData",
         Reply(0x06, {0x02, 0x02}),
         1000,
         ResultOk,
         Reply(0x06, {0x02, 0x02}),
         {}},
        {"EndByteNotExamined", badEnd, 1000, ResultOk, badEnd, {}},
        {"BadCheckByte", badCheck, 1000, ResultChecksumError, badCheck, {}},
        {"BadCheckByteOnANak", badCheckNak, 1000, ResultChecksumError, badCheckNak, {}},
        {"TrailingBytesIgnored", Joined(kAck, kNak), 1000, ResultOk, kAck, {}},
        {"Overlong", kOverlong, 1000, ResultOverlongReply, kOverlong, {}},
        {"CutOffAfterFourBytes", cutOff, 200, ResultTimeout, {}, cutOff},
        {"Silence", {}, 200, ResultTimeout, {}, Bytes(kRxBufferSize, 0x00)},
    };
}

class PtyReceptionTable : public PtyReception,
                          public ::testing::WithParamInterface<ReceptionCase> {};

TEST_P(PtyReceptionTable, ReceivesAsScripted) {
    const ReceptionCase& c = GetParam();
    if (!c.script.empty()) PeerWrites(c.script);

    // Measured on the counter the time-out is defined on: never earlier than the time-out.
    const std::uint32_t begin = SystemTickCount();
    EXPECT_EQ(protocol_.ReceiveReply(c.timeout), c.result);
    const std::uint32_t elapsed = SystemTickCount() - begin;

    if (c.logged.empty()) {
        EXPECT_TRUE(console_.rx.lines.empty());
    } else {
        EXPECT_EQ(console_.rx.lines, std::vector<std::string>{HexBytes(c.logged)});
    }
    // An overlong frame is logged whole but stored only as far as the buffer reaches, so just that
    // part is compared.
    const std::size_t fits = std::min(c.logged.size(), kRxBufferSize);
    const Bytes stored =
        c.stored.empty() ? Bytes(c.logged.begin(), c.logged.begin() + fits) : c.stored;
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), protocol_.RxBuffer().begin()));
    // Only the lower bound is checked; how late the call returns also depends on the machine's
    // load.
    if (c.result == ResultTimeout) {
        EXPECT_GE(elapsed, c.timeout);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, PtyReceptionTable, ::testing::ValuesIn(ReceptionCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PtyReception, OverlongReplyIsReadToItsEndSoTheNextFrameIsInStep) {
    // Both frames are queued at once. If reception stopped where the buffer is full, the rest of
    // the long frame would be read as the beginning of the next one.
    PeerWrites(Joined(kOverlong, kNak));
    EXPECT_EQ(protocol_.ReceiveReply(1000), ResultOverlongReply);
    EXPECT_EQ(protocol_.ReceiveReply(1000), ResultNak);
    EXPECT_EQ(console_.rx.lines.back(), "02 15 00 17 03 ");
}

// The buffer is not cleared between replies, so a reader has to go by the length byte. The frames
// have 25 and 9 bytes: bytes 0 to 8 are the new frame's, 9 to 24 still the old one's.
TEST_F(PtyReception, ShorterReplyLeavesTheLongerOnesTailInTheBuffer) {
    const Bytes longer = Reply(0x06, Counting(20));
    const Bytes shorter = Reply(0x07, {0xAA, 0xBB, 0xCC, 0xDD});
    PeerWrites(longer);
    ASSERT_EQ(protocol_.ReceiveReply(1000), ResultOk);
    PeerWrites(shorter);
    ASSERT_EQ(protocol_.ReceiveReply(1000), ResultOk);

    const auto& rx = protocol_.RxBuffer();
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), rx.begin()));
    EXPECT_TRUE(std::equal(longer.begin() + 9, longer.end(), rx.begin() + 9));
}

TEST_F(PtyReception, TimeoutHoldsWhenTheCounterWrapsDuringTheWait) {
    // Shifts the clock to start about 100 ms before its largest value, so it wraps to 0 about a
    // third of the way into the 300 ms wait.
    const std::uint32_t offset = 0xFFFFFFFFu - 100u - SystemTickCount();
    ModuleProtocol wrapping(console_, port_, [offset] { return SystemTickCount() + offset; });

    const std::uint32_t begin = SystemTickCount();
    EXPECT_EQ(wrapping.ReceiveReply(300), ResultTimeout);
    EXPECT_GE(SystemTickCount() - begin, 300u);
}

TEST_F(PtyReception, PeerHangingUpMidFrameIsAPortError) {
    // Five data bytes are announced and one is sent, so reception is still waiting for the rest
    // when the line goes away.
    PeerWrites({0x02, 0x06, 0x05, 0x01});
    PeerHangsUp();
    EXPECT_EQ(protocol_.ReceiveReply(1000), ResultPortError);
    EXPECT_TRUE(console_.rx.lines.empty());
}

// The write discards what an earlier exchange left queued, so the stale NAK is never read.
TEST_F(PtyReception, ExchangeDiscardsStaleInputAndLogsBothFrames) {
    PeerWrites(kNak);
    // Five is the length of the version check command, 02 A0 00 A2 03.
    const std::jthread module = Responder(5, Reply(0xA0, {0x01, 0x10}));
    EXPECT_EQ(protocol_.SendVersionCheck(), ResultOk);
    EXPECT_EQ(console_.tx.lines,
              std::vector<std::string>{"Version Check Command >> 02 A0 00 A2 03 "});
    // The check byte follows from 02 ^ A0 ^ 02 ^ 01 ^ 10 = B1.
    EXPECT_EQ(console_.rx.lines, std::vector<std::string>{"02 A0 02 01 10 B1 03 "});
}

// A late reply of another command, ahead of the command's own on the line, is logged and passed
// over; the own reply behind it is the one taken.
TEST_F(PtyReception, AnotherCommandsLateReplyIsLoggedAndPassedOver) {
    const Bytes version = Reply(0xA0, Counting(9));
    const Bytes mac = Reply(0xE2, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    // Both replies go out in one write after the command, so neither is discarded as stale input
    // and the own reply is right behind the other.
    const std::jthread module = Responder(5, Joined(version, mac));
    EXPECT_EQ(protocol_.SendMacAddressGet(), ResultOk);
    EXPECT_EQ(console_.rx.lines, (std::vector<std::string>{HexBytes(version), HexBytes(mac)}));
    EXPECT_EQ(protocol_.DroppedFrames(), std::vector<Bytes>{version});
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), protocol_.RxBuffer().begin()));
}

}  // namespace
}  // namespace zelk
