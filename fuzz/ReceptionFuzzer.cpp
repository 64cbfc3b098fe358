// Arbitrary byte streams from the module, received frame after frame through an in-memory port.
// The first byte picks whether the line vanishes once the stream is drained (bit 0), the command
// whose reply is awaited (bits 1-4: none, or a code of the catalogue on either side of the
// chain), and the time-out (bits 5-7).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "protocol/Commands.h"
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

std::optional<std::uint8_t> AwaitedCommand(std::uint8_t pick) {
    if (pick == 0) return std::nullopt;
    const std::uint8_t pcSide = kCatalogueCodes[(pick - 1u) % kCatalogueCodes.size()];
    return pick > kCatalogueCodes.size() ? PdpSideCode(pcSide) : pcSide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    MemoryConsole console;
    MemoryPortIo port;
    port.hungUp = (data[0] & 0x01) != 0;
    port.now = 0xFFFFFF00u;  // so that many waits cross the counter's wrap
    port.input.assign(data + 1, data + size);
    const std::optional<std::uint8_t> command = AwaitedCommand((data[0] >> 1) & 0x0F);
    const std::uint32_t timeout = static_cast<std::uint32_t>(data[0] >> 5) * 150;
    ModuleProtocol protocol(console, port, [&port] { return port.Ticks(); });

    // Every frame in the stream is received in turn; the stream ends in a time-out or port error.
    for (;;) {
        const std::size_t linesBefore = console.rx.lines.size();
        const std::size_t waitingBefore = port.input.size();
        const std::uint32_t start = port.now;
        const int result = protocol.ReceiveReply(timeout, command);

        // Every frame passed over answers another command, and is logged.
        const auto& dropped = protocol.DroppedFrames();
        for (const auto& frame : dropped) {
            Require(command && AnswersAnotherCommand(frame[1], *command));
        }
        if (result == ResultTimeout || result == ResultPortError) {
            Require(console.rx.lines.size() == linesBefore + dropped.size());
            Require(result == ResultPortError || port.now - start == timeout);
            if (port.input.empty()) break;
            // Only a wait with no time at all ends with bytes still waiting, and it took some.
            Require(result == ResultTimeout && timeout == 0);
            Require(port.input.size() < waitingBefore);
            continue;
        }
        Require(IsCompleteFrameResult(result));
        Require(port.input.size() < waitingBefore);
        Require(console.rx.lines.size() == linesBefore + dropped.size() + 1);
        Require(!command || !AnswersAnotherCommand(protocol.RxBuffer()[1], *command));
        const std::size_t frameLength = console.rx.lines.back().size() / 3;
        Require(frameLength == protocol.RxBuffer()[2] + 5u);
        Require((result == ResultOverlongReply) == (frameLength > kRxBufferSize));
    }
    return 0;
}
