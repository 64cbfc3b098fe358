// Arbitrary byte streams through the frame assembler, taken in chunks no larger than it asks
// for, as reception reads them. Each frame must match what one byte at a time assembles, and no
// chunk may reach past a frame's end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/FrameAssembler.h"

namespace {

using namespace zelk;

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte shapes the chunks: how much less than asked for each read delivers.
    std::uint32_t shape = data[0] | 1u;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    FrameAssembler chunked;
    FrameAssembler byteWise;
    std::size_t at = 0;
    std::size_t byteAt = 0;
    while (at < stream.size()) {
        const std::size_t needed = chunked.Needed();
        Require(needed >= 1 && needed <= kLongestFrame);
        shape = shape * 1103515245u + 12345u;
        const std::size_t offered = 1 + (shape >> 16) % needed;
        const std::size_t chunk = offered < stream.size() - at ? offered : stream.size() - at;
        const std::size_t taken = chunked.Feed(stream.subspan(at, chunk));
        // Whatever was asked for is taken whole: a read of Needed() bytes never overshoots.
        Require(taken == chunk);
        at += taken;
        if (!chunked.Complete()) continue;

        while (!byteWise.Feed(stream[byteAt++])) Require(byteAt < stream.size());
        const auto frame = chunked.Bytes();
        Require(byteAt == at);
        Require(frame.size() == byteWise.Bytes().size());
        Require(std::equal(frame.begin(), frame.end(), byteWise.Bytes().begin()));
        Require(frame[0] == kStx);
        Require(frame.size() == frame[2] + kFrameOverhead);
        Require(chunked.Needed() == 0);
        chunked.Reset();
        byteWise.Reset();
    }
    return 0;
}
