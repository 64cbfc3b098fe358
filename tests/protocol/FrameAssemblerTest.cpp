// The byte-fed frame assembler that reception, the simulator and the fuzzers share.

#include "protocol/FrameAssembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Assembled(const FrameAssembler& assembler) {
    return Bytes(assembler.Bytes().begin(), assembler.Bytes().end());
}

// What it asks for at each step never reaches past the end of the frame, noise or not.
TEST(FrameAssembler, AsksForNoMoreThanTheFrameStillHolds) {
    FrameAssembler assembler;
    EXPECT_EQ(assembler.Needed(), 3u);
    EXPECT_FALSE(assembler.Feed(0xFF));  // noise: dropped
    EXPECT_FALSE(assembler.Started());
    EXPECT_EQ(assembler.Needed(), 3u);
    assembler.Feed(0x02);
    EXPECT_EQ(assembler.Needed(), 2u);
    assembler.Feed(0x06);
    EXPECT_EQ(assembler.Needed(), 1u);
    assembler.Feed(0x02);  // two data bytes to come, then check and end byte
    EXPECT_EQ(assembler.Needed(), 4u);
    const Bytes rest{0x02, 0xAA, 0xAC, 0x77};  // a 0x02 in the data; an end byte that is not 03
    EXPECT_EQ(assembler.Feed(rest), 4u);
    EXPECT_TRUE(assembler.Complete());
    EXPECT_EQ(assembler.Needed(), 0u);
    EXPECT_EQ(Assembled(assembler), (Bytes{0x02, 0x06, 0x02, 0x02, 0xAA, 0xAC, 0x77}));
}

TEST(FrameAssembler, StopsAtTheFrameEndAndKeepsTheRestForTheCaller) {
    const Bytes stream{0x00, 0x02, 0x15, 0x00, 0x17, 0x03, 0x02, 0xA0};
    FrameAssembler assembler;
    EXPECT_EQ(assembler.Feed(stream), 6u);
    EXPECT_EQ(Assembled(assembler), (Bytes{0x02, 0x15, 0x00, 0x17, 0x03}));
    EXPECT_TRUE(assembler.Feed(0xEE));  // a complete frame ignores what follows
    EXPECT_EQ(assembler.Bytes().size(), 5u);

    assembler.Reset();
    EXPECT_EQ(assembler.Feed(std::span(stream).subspan(6)), 2u);
    EXPECT_EQ(Assembled(assembler), (Bytes{0x02, 0xA0}));
    EXPECT_EQ(assembler.Needed(), 1u);
}

TEST(FrameAssembler, HoldsTheLongestFrameALengthByteCanAnnounce) {
    FrameAssembler assembler;
    Bytes frame{0x02, 0x06, 0xFF};
    frame.resize(kLongestFrame, 0x55);
    EXPECT_EQ(assembler.Feed(frame), kLongestFrame);
    EXPECT_TRUE(assembler.Complete());
    EXPECT_EQ(assembler.Bytes().size(), 260u);
}

}  // namespace
}  // namespace zelk
