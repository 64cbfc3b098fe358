// Arbitrary byte streams from the module, received frame after frame through an in-memory port.
// The first byte picks the time-out and whether the line vanishes once the stream is drained.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/ModuleProtocol.h"
#include "support/MemoryConsole.h"
#include "support/MemoryPortIo.h"

namespace {

using namespace zelk;

void Require(bool holds) {
    if (!holds) std::abort();
}

bool IsCompleteFrameResult(int result) {
    return result == ResultOk || result == ResultNak || result == ResultChecksumError ||
           result == ResultOverlongReply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    MemoryConsole console;
    MemoryPortIo port;
    port.hungUp = (data[0] & 0x01) != 0;
    port.now = 0xFFFFFF00u;  // so that many waits cross the counter's wrap
    port.input.assign(data + 1, data + size);
    const std::uint32_t timeout = static_cast<std::uint32_t>(data[0] >> 1) * 20;
    ModuleProtocol protocol(console, port, [&port] { return port.Ticks(); });

    // Every frame in the stream is received in turn; the stream ends in a time-out or port error.
    for (;;) {
        const std::size_t linesBefore = console.rx.lines.size();
        const std::size_t waitingBefore = port.input.size();
        const std::uint32_t start = port.now;
        const int result = protocol.ReceiveReply(timeout);
        if (result == ResultTimeout || result == ResultPortError) {
            Require(port.input.empty());
            Require(console.rx.lines.size() == linesBefore);
            Require(result == ResultPortError || port.now - start == timeout);
            break;
        }
        Require(IsCompleteFrameResult(result));
        Require(port.input.size() < waitingBefore);
        Require(console.rx.lines.size() == linesBefore + 1);
        const std::size_t frameLength = console.rx.lines.back().size() / 3;
        Require(frameLength == protocol.RxBuffer()[2] + 5u);
        Require((result == ResultOverlongReply) == (frameLength > kRxBufferSize));
    }
    return 0;
}
