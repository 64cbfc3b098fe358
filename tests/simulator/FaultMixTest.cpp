// The seeded fault mix: its words, its reproducibility, and what each picked fault does to the
// tool's exchange, read from the record the simulator keeps of every frame.

#include "FaultMix.h"

#include <mutex>

#include "ModuleSimulator.h"
#include "SimulatorTestSupport.h"
#include "protocol/Frame.h"
#include "protocol/Result.h"

namespace zelk::sim {
namespace {

TEST(FaultMix, ReadsWeightsAndRefusesWhatItDoesNotKnow) {
    std::string error;
    const auto mix = ParseFaultMix("none=80,silent=2,delay-above=1", error);
    ASSERT_TRUE(mix) << error;
    EXPECT_EQ(DescribeFaultMix(*mix), "none=80,silent=2,delay-above=1");
    EXPECT_EQ(DescribeFaultMix(*ParseFaultMix("all", error)),
              "none=1,silent=1,refuse=1,check-error=1,bad-check=1,short=1,overlong=1,cut=1,"
              "garbage=1,trailing=1,delay-below=1,delay-above=1,late-reply=1");

    for (const char* bad : {"", "none", "none=", "none=x", "sideways=1", "none=0", "cut=-1",
                            "none=1,,cut=1", "none=2000000"}) {
        error.clear();
        EXPECT_FALSE(ParseFaultMix(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(FaultMix, TheSeedFixesEveryPickAndItsDetail) {
    std::string error;
    const FaultMix mix = *ParseFaultMix("all", error);
    const Reply reply{0xA0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false};
    auto picks = [&](std::uint64_t seed) {
        FaultPicker picker(mix, seed);
        std::vector<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            const PickedFault p = picker.Pick(reply, 0, 1000);
            seen.push_back(std::string(MixFaultName(p.fault)) + " " + DescribeFaults(p.faults) +
                           " " + std::to_string(p.overlongData));
        }
        return seen;
    };
    EXPECT_EQ(picks(42), picks(42));
    EXPECT_NE(picks(42), picks(43));
}

TEST(FaultMix, DelaysKeepTheirMarginFromTheTimeout) {
    std::string error;
    FaultPicker below(*ParseFaultMix("delay-below=1", error), 5);
    FaultPicker above(*ParseFaultMix("delay-above=1", error), 5);
    const Reply led{0xB0, {}, true};
    for (int i = 0; i < 100; ++i) {
        // An LED test already busy for 3 s: only the rest of its 10 s may be spent waiting.
        EXPECT_LE(3000 + below.Pick(led, 3000, 10000).faults.delayMs, 10000 - kDelayMarginMs);
        EXPECT_GE(3000 + above.Pick(led, 3000, 10000).faults.delayMs, 10000 + kDelayMarginMs);
    }
}

// A module serving a fault mix that records what it did with every frame.
struct RecordingModule {
    explicit RecordingModule(const char* mix, std::uint64_t seed = 1)
        : simulator(MixSettings(mix, seed, error)) {
        if (!error.empty()) {
            return;
        }
        simulator.OnFrameRecord([this](const FrameRecord& r) {
            std::lock_guard lock(mutex);
            records.push_back(r);
        });
        started = simulator.Start(error);
    }

    static SimulatorSettings MixSettings(const char* mix, std::uint64_t seed, std::string& why) {
        SimulatorSettings settings;
        if (const auto parsed = ParseFaultMix(mix, why)) {
            settings.mix = *parsed;
        }
        settings.seed = seed;
        return settings;
    }

    // Declared before the simulator, so they outlive its serving thread.
    std::mutex mutex;
    std::vector<FrameRecord> records;
    std::string error;
    bool started = false;
    ModuleSimulator simulator;
};

// Frames as the tool meets them under a mix of every fault that answers in time: each outcome
// is the one its recorded fault must give.
TEST(FaultMix, EveryOutcomeFollowsItsRecordedFault) {
    RecordingModule m(
        "none=2,refuse=1,check-error=1,bad-check=1,short=1,overlong=1,garbage=1,trailing=1,"
        "late-reply=1",
        11);
    ASSERT_TRUE(m.started) << m.error;
    ToolSide tool(m.simulator.SlavePath());
    ASSERT_TRUE(tool.opened);

    for (int i = 0; i < 60; ++i) {
        // The version check carries data to shorten; the MAC address get as well.
        const int result =
            i % 2 ? tool.protocol.SendVersionCheck() : tool.protocol.SendMacAddressGet();
        std::lock_guard lock(m.mutex);
        ASSERT_EQ(m.records.size(), static_cast<std::size_t>(i + 1));
        const FrameRecord& r = m.records.back();
        const int expected = [&] {
            switch (r.fault) {
                case MixFault::Refuse:
                    return ResultNak;
                case MixFault::CheckError:
                case MixFault::BadCheck:
                    return ResultChecksumError;
                case MixFault::Overlong:
                    return ResultOverlongReply;
                default:
                    return ResultOk;  // a shortened reply is still a whole frame
            }
        }();
        EXPECT_EQ(result, expected) << "frame " << r.frame << ": " << r.detail;
        EXPECT_TRUE(tool.console.tx.lines.back().ends_with(HexBytes(r.command)));
        // A late reply of another command stands ahead of the healthy one and is passed over.
        const std::vector<Bytes> dropped =
            r.fault == MixFault::LateReply
                ? std::vector<Bytes>{Bytes(r.sent.begin(), r.sent.end() - r.healthy.size())}
                : std::vector<Bytes>{};
        EXPECT_EQ(tool.protocol.DroppedFrames(), dropped) << r.detail;
        if (r.fault == MixFault::None || r.fault == MixFault::Garbage ||
            r.fault == MixFault::Trailing || r.fault == MixFault::LateReply) {
            EXPECT_EQ(Bytes(tool.protocol.RxBuffer().begin(),
                            tool.protocol.RxBuffer().begin() + r.healthy.size()),
                      r.healthy)
                << r.detail;
        }
    }
    m.simulator.Stop();
}

// A reply later than the time-out finds the next command waiting, with that command's own reply
// sent right behind it: the tool passes the late reply over and takes its own.
TEST(FaultMix, ALateReplyIsRecordedAsOvertaken) {
    RecordingModule m("delay-above=1");
    ASSERT_TRUE(m.started) << m.error;
    ToolSide tool(m.simulator.SlavePath());
    ASSERT_TRUE(tool.opened);

    EXPECT_EQ(tool.protocol.SendVersionCheck(), ResultTimeout);
    EXPECT_EQ(tool.protocol.SendMacAddressGet(), ResultOk);
    EXPECT_EQ(tool.protocol.DroppedFrames(), std::vector<Bytes>{kVersionReply});
    EXPECT_EQ(tool.ReplyData(), (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    m.simulator.Stop();
    ASSERT_EQ(m.records.size(), 2u);
    EXPECT_TRUE(m.records[0].overtaken);
    EXPECT_EQ(m.records[0].sent, kVersionReply);
    EXPECT_TRUE(m.records[1].behindLateReply);
    EXPECT_EQ(m.records[1].fault, MixFault::None);
}

}  // namespace
}  // namespace zelk::sim
