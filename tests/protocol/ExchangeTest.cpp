// One whole exchange through SendFrame on a line with a simulated clock: which complete frames
// answer the command sent, what becomes of the replies of other commands, and a write that fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/ModuleProtocol.h"
#include "support/MemoryConsole.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A line whose module bytes arrive at set times of a simulated millisecond clock that only
// waiting advances: a wait ends at the next arrival or after the time asked, whichever is first.
class TimedLine final : public PortIo {
  public:
    struct Arrival {
        std::uint32_t atMs;
        Bytes bytes;
    };

    int Read(std::uint8_t* buffer, std::size_t count) override {
        const int read = ReadWaiting(buffer, count);
        return read > 0 ? 1 : read;
    }
    int ReadWaiting(std::uint8_t* buffer, std::size_t count) override {
        Arrive();
        std::size_t read = 0;
        for (; read < count && !queued_.empty(); ++read) {
            buffer[read] = queued_.front();
            queued_.pop_front();
        }
        return static_cast<int>(read);
    }
    int Write(const std::uint8_t* buffer, std::size_t count) override {
        written.emplace_back(buffer, buffer + count);
        return writeFails ? -3 : 1;
    }
    void WaitForInput(std::uint32_t milliseconds) override {
        Arrive();
        if (!queued_.empty()) return;
        const std::uint32_t until = now + milliseconds;
        now = arrivals.empty() ? until : std::min(until, arrivals.front().atMs);
        Arrive();
    }

    std::deque<Arrival> arrivals;  // in the order of their times
    std::vector<Bytes> written;
    bool writeFails = false;
    std::uint32_t now = 0;

  private:
    void Arrive() {
        while (!arrivals.empty() && arrivals.front().atMs <= now) {
            queued_.insert(queued_.end(), arrivals.front().bytes.begin(),
                           arrivals.front().bytes.end());
            arrivals.pop_front();
        }
    }
    std::deque<std::uint8_t> queued_;
};

// The healthy replies of a module to the version check and the MAC address get, on both sides.
const Bytes kVersionReply = BuildFrame(0xA0, Bytes{1, 0, 0x0A, 0x0B, 0, 0, 0, 1, 2});
const Bytes kVersionReplyPdp = BuildFrame(0x0A, Bytes{1, 0, 0x0A, 0x0B, 0, 0, 0, 1, 2});
const Bytes kBicReply = BuildFrame(0xC0, Bytes{1});
const Bytes kMacReply = BuildFrame(0xE2, Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
const Bytes kMacReplyPdp = BuildFrame(0x2E, Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
const Bytes kNetworkReply = BuildFrame(0xE0, Bytes(20, 7));
const Bytes kNak = BuildFrame(0x15, {});
const Bytes kCheckReport = BuildFrame(0x82, {});
const Bytes kAck = BuildFrame(0x06, {});

Bytes Joined(std::initializer_list<Bytes> frames) {
    Bytes all;
    for (const Bytes& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

using Sender = int (*)(ModuleProtocol&);

int Mac(ModuleProtocol& p) {
    return p.SendMacAddressGet();
}
int Version(ModuleProtocol& p) {
    return p.SendVersionCheck();
}
int EthSet(ModuleProtocol& p) {
    return p.SendEthernetSetting(1);
}

struct ReplyCase {
    const char* name;
    Sender send;
    bool pdpSide;  // of a QRT module
    Bytes script;  // what the module sends, 10 ms after the command
    int result;
    Bytes reply;                 // the frame taken as the reply; empty: none
    std::vector<Bytes> dropped;  // the frames logged before it and passed over
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

const ReplyCase kReplyCases[] = {
    // The late reply of the version check ahead of the MAC address: never decoded as the MAC.
    {"AnotherCommandsReplyIsPassedOver",
     Mac,
     false,
     Joined({kVersionReply, kMacReply}),
     ResultOk,
     kMacReply,
     {kVersionReply}},
    {"AnotherCommandsPdpSideCode",
     Mac,
     false,
     Joined({kVersionReplyPdp, kMacReply}),
     ResultOk,
     kMacReply,
     {kVersionReplyPdp}},
    {"OnThePdpSideToo",
     Mac,
     true,
     Joined({kVersionReplyPdp, kMacReplyPdp}),
     ResultOk,
     kMacReplyPdp,
     {kVersionReplyPdp}},
    {"SeveralLateReplies",
     Version,
     false,
     Joined({kMacReply, kBicReply, kVersionReply}),
     ResultOk,
     kVersionReply,
     {kMacReply, kBicReply}},
    {"ALateRefusalAfterAPassedOverFrame",
     Mac,
     false,
     Joined({kBicReply, kNak}),
     ResultNak,
     kNak,
     {kBicReply}},
    // Any other code still answers the command sent, as before.
    {"TheCommandsOtherSideCode", Mac, false, kMacReplyPdp, ResultOk, kMacReplyPdp, {}},
    {"GetAndSetShareTheirCode", EthSet, false, kNetworkReply, ResultOk, kNetworkReply, {}},
    {"Refusal", Mac, false, Joined({kNak, kMacReply}), ResultNak, kNak, {}},
    {"CheckByteReport",
     Mac,
     false,
     Joined({kCheckReport, kMacReply}),
     ResultChecksumError,
     kCheckReport,
     {}},
    {"CodeOutsideTheCatalogue", Mac, false, Joined({kAck, kMacReply}), ResultOk, kAck, {}},
};

class ExchangeReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(ExchangeReply, TakesTheFirstFrameThatAnswersTheCommand) {
    const ReplyCase& c = GetParam();
    MemoryConsole console;
    console.qrt = true;
    console.pdpSide = c.pdpSide;
    TimedLine line;
    line.arrivals.push_back({10, c.script});
    ModuleProtocol protocol(console, line, [&line] { return line.now; });

    EXPECT_EQ(c.send(protocol), c.result);

    EXPECT_EQ(protocol.DroppedFrames(), c.dropped);
    // Every frame received is logged, the passed-over ones first.
    std::vector<std::string> logged;
    for (const Bytes& frame : c.dropped) logged.push_back(HexBytes(frame));
    logged.push_back(HexBytes(c.reply));
    EXPECT_EQ(console.rx.lines, logged);
    EXPECT_TRUE(std::equal(c.reply.begin(), c.reply.end(), protocol.RxBuffer().begin()));
}

INSTANTIATE_TEST_SUITE_P(Replies, ExchangeReply, testing::ValuesIn(kReplyCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A reply of another command does not restart the wait: the command still times out when its
// own time-out is up, and the passed-over frame never stands in RxBuffer.
TEST(Exchange, APassedOverFrameKeepsTheCommandsOwnTimeout) {
    MemoryConsole console;
    TimedLine line;
    line.arrivals.push_back({600, kVersionReply});
    ModuleProtocol protocol(console, line, [&line] { return line.now; });

    EXPECT_EQ(protocol.SendMacAddressGet(), ResultTimeout);
    EXPECT_EQ(line.now, kCommandTimeoutMs);
    EXPECT_EQ(protocol.DroppedFrames(), std::vector<Bytes>{kVersionReply});
    EXPECT_EQ(console.rx.lines, std::vector<std::string>{HexBytes(kVersionReply)});
    EXPECT_EQ(protocol.RxBuffer(), (std::array<std::uint8_t, kRxBufferSize>{}));

    // The next exchange starts with nothing set aside.
    line.arrivals.push_back({line.now + 5, kVersionReply});
    EXPECT_EQ(protocol.SendVersionCheck(), ResultOk);
    EXPECT_TRUE(protocol.DroppedFrames().empty());
}

// A frame that never got out is a port error at once, not a wait for a reply that cannot come.
TEST(Exchange, AFailedWriteIsAPortErrorAtOnce) {
    MemoryConsole console;
    TimedLine line;
    line.writeFails = true;
    ModuleProtocol protocol(console, line, [&line] { return line.now; });

    EXPECT_EQ(protocol.SendVersionCheck(), ResultPortError);
    EXPECT_EQ(line.now, 0u);
    EXPECT_EQ(line.written.size(), 1u);
    EXPECT_EQ(console.tx.lines,
              std::vector<std::string>{"Version Check Command >> 02 A0 00 A2 03 "});
    EXPECT_TRUE(console.rx.lines.empty());
}

}  // namespace
}  // namespace zelk
