/*
 * Feeds prepared reply frames to the routines that query the module and checks what they leave on
 * the console. A test queues frames with Reply, runs a decoder through a ModuleProtocol on an
 * in-memory port, then compares the result code, the memo lines and the octet or MAC fields.
 * Frames are consumed in the order they were queued, and a command that finds none times out. Memo
 * lines and fields last for the whole test, so expectations add up over several calls unless the
 * test clears them.
 */
#include "operations/Decoders.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/Frame.h"
#include "support/MemoryConsole.h"
#include "support/MemoryPortIo.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

class DecoderTest : public ::testing::Test {
  protected:
    void Reply(std::uint8_t code, const Bytes& data) {
        port.replies.push_back(BuildFrame(code, data));
    }
    const Lines& MemoLines() const { return console.result.lines; }

    MemoryConsole console;
    MemoryPortIo port;
    // Declared after the console and port because it is constructed from them, and members are
    // initialised in declaration order. The clock is the port's own tick count, so time-outs run
    // on simulated time.
    ModuleProtocol protocol{console, port, [this] { return port.Ticks(); }};
};

struct VersionCase {
    Bytes data;
    Lines lines;
};

// The ninth byte picks the model: 0x02 gives VRB-1150, 0x00 VRB-1120, 0x01 the shared 1130/1140
// line, and 0x03 or 0xFF "None". The first eight bytes are joined as unpadded hex, so 01 00 0A 0B
// 00 00 00 01 reads 10AB0001, not 01000A0B00000001.
TEST_F(DecoderTest, VersionLinesShowModelThenVersionBytesInHex) {
    const std::vector<VersionCase> cases{
        {{0x01, 0x00, 0x0A, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x02},
         {"* VRB-1150", "* VERSION: 10AB0001"}},
        {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x00},
         {"* VRB-1120", "* VERSION: 123456789ABCDEF0"}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x01}, {"* VRB-1130 or VRB-1140", "* VERSION: 00000000"}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x03}, {"* None", "* VERSION: 00000000"}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, {"* None", "* VERSION: 00000000"}},
    };
    for (const VersionCase& c : cases) {
        // The memo accumulates, so without this the second case would also see the first one's
        // lines.
        console.result.lines.clear();
        Reply(0xA0, c.data);
        EXPECT_EQ(RunVersionCheck(protocol), ResultOk);
        EXPECT_EQ(MemoLines(), c.lines);
    }
}

TEST_F(DecoderTest, XByYAndBicLines) {
    Reply(0xD0, {0x04, 0x02});
    EXPECT_EQ(RunXByYCheck(protocol), ResultOk);
    // Both dimensions are shown in hex: 0x0C and 0x10 read "C by 10", not "12 by 16".
    Reply(0xD0, {0x0C, 0x10});
    EXPECT_EQ(RunXByYCheck(protocol), ResultOk);
    Reply(0xC0, {0x80});
    EXPECT_EQ(RunBicModeCheck(protocol), ResultOk);
    Reply(0xC0, {0x00});
    EXPECT_EQ(RunBicModeCheck(protocol), ResultOk);
    EXPECT_EQ(MemoLines(), (Lines{"* X by Y: 4 by 2", "* X by Y: C by 10", "* BIC MODE: ENABLE",
                                  "* BIC MODC: DISABLE"}));
}

TEST_F(DecoderTest, NetworkGetFillsTheTwentyFieldsInOrder) {
    // The twenty data bytes map one to one to the fields, rendered in decimal: 0xC0 becomes "192"
    // and 0xA8 "168".
    Reply(0xE0, {0xC0, 0xA8, 0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8,
                 0x00, 0x01, 0x08, 0x08, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(RunNetworkConfiguration(protocol, 0), ResultOk);
    const std::array<std::string, kOctetFieldCount> expected{
        "192", "168", "0", "10", "255", "255", "255", "0", "192", "168",
        "0",   "1",   "8", "8",  "8",   "8",   "0",   "0", "0",   "0"};
    EXPECT_EQ(console.octets, expected);
    EXPECT_EQ(MemoLines(), Lines{"* Get Network Configuration"});
}

TEST_F(DecoderTest, NetworkSetAppendsItsHeadingAndNeverWritesAField) {
    // A marker that differs from the starting "0", so that any write to the field, even of a zero,
    // would show.
    console.octets[0] = "7";
    Reply(0xE0, {});
    EXPECT_EQ(RunNetworkConfiguration(protocol, 1), ResultOk);
    Reply(0x15, {});
    EXPECT_EQ(RunNetworkConfiguration(protocol, 1), ResultNak);
    EXPECT_EQ(console.octets[0], "7");
    EXPECT_EQ(MemoLines(), (Lines{"* Set Network Configuration", "* Set Network Configuration"}));
}

TEST_F(DecoderTest, MacFieldsAreDecimal) {
    Reply(0xE2, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFF});
    EXPECT_EQ(RunMacAddressGet(protocol), ResultOk);
    EXPECT_EQ(console.macs, (std::array<std::string, 6>{"0", "26", "43", "60", "77", "255"}));
    EXPECT_EQ(MemoLines(), Lines{"* Get MAC Address"});
}

TEST_F(DecoderTest, FailuresWriteOnlyTheHeadings) {
    // Silence: every decoder times out.
    EXPECT_EQ(RunVersionCheck(protocol), ResultTimeout);
    EXPECT_EQ(RunXByYCheck(protocol), ResultTimeout);
    // Queued only now, after the two time-outs, so that the refusal answers the BIC command and
    // not an earlier one.
    Reply(0x15, {});
    EXPECT_EQ(RunBicModeCheck(protocol), ResultNak);
    EXPECT_EQ(RunNetworkConfiguration(protocol, 0), ResultTimeout);
    Reply(0x82, {});
    EXPECT_EQ(RunMacAddressGet(protocol), ResultChecksumError);
    // The network and MAC routines write their heading even when the command fails; the version, X
    // by Y and BIC routines write nothing then.
    EXPECT_EQ(MemoLines(), (Lines{"* Get Network Configuration", "* Get MAC Address"}));
    EXPECT_EQ(console.octets[0], "0");
    EXPECT_EQ(console.macs[0], "0");
}

// A reply shorter than its layout would show bytes an earlier reply left behind; it is shown
// as nothing at all.
TEST_F(DecoderTest, ShortRepliesAreNeverDecoded) {
    Reply(0xE0, Bytes(20, 0x11));  // a full reply first, so stale bytes stand in the buffer
    ASSERT_EQ(RunNetworkConfiguration(protocol, 0), ResultOk);
    console.result.lines.clear();

    // Each reply from here on is one byte short of its layout: 8 of 9, 1 of 2, 0 of 1, 19 of 20
    // and 5 of 6. The frames themselves are well formed, so the length of the data is what gets
    // them rejected.
    Reply(0xA0, Bytes(8, 0x01));
    EXPECT_EQ(RunVersionCheck(protocol), ResultShortReply);
    Reply(0xD0, {0x04});
    EXPECT_EQ(RunXByYCheck(protocol), ResultShortReply);
    Reply(0xC0, {});
    EXPECT_EQ(RunBicModeCheck(protocol), ResultShortReply);
    Reply(0xE0, Bytes(19, 0x22));
    EXPECT_EQ(RunNetworkConfiguration(protocol, 0), ResultShortReply);
    Reply(0xE2, Bytes(5, 0x33));
    EXPECT_EQ(RunMacAddressGet(protocol), ResultShortReply);

    EXPECT_EQ(MemoLines(), (Lines{"* Get Network Configuration", "* Get MAC Address"}));
    // Still 0x11 = 17 from the full reply at the start.
    EXPECT_EQ(console.octets[19], "17");
    EXPECT_EQ(console.macs[0], "0");
}

// Hex is upper case with no leading zero, so 10 is "A" and 18 is "12" (1*16 + 2).
TEST(RenderingTest, HexAndDecimal) {
    EXPECT_EQ(HexRendering(0), "0");
    EXPECT_EQ(HexRendering(10), "A");
    EXPECT_EQ(HexRendering(18), "12");
    EXPECT_EQ(HexRendering(255), "FF");
    EXPECT_EQ(DecimalRendering(0), "0");
    EXPECT_EQ(DecimalRendering(255), "255");
}

}  // namespace
}  // namespace zelk
