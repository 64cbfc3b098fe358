#include "protocol/ModuleProtocol.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "netfields/OctetRule.h"
#include "protocol/Frame.h"
#include "protocol/FrameAssembler.h"
#include "protocol/LogMemo.h"

namespace zelk {

namespace {

constexpr std::uint8_t kNakReplyCode = 0x15;
constexpr std::uint8_t kChecksumErrorReplyCode = 0x82;

// The result of a complete frame, by precedence: a frame cut to fit the buffer and a frame
// corrupted on the line are never handed to a decoder, whatever their code says.
int CompleteFrameResult(std::span<const std::uint8_t> frame) {
    if (frame.size() > kRxBufferSize) return ResultOverlongReply;
    const std::size_t checkAt = frame.size() - 2;
    if (CheckByte(frame.first(checkAt)) != frame[checkAt]) return ResultChecksumError;
    if (frame[1] == kNakReplyCode) return ResultNak;
    if (frame[1] == kChecksumErrorReplyCode) return ResultChecksumError;
    return ResultOk;
}

}  // namespace

// Milliseconds since the system started, wrapping to 0 after 2^32 - 1 as GetTickCount does;
// reception computes elapsed time modulo 2^32, so the wrap costs nothing.
std::uint32_t SystemTickCount() {
#ifdef _WIN32
    return ::GetTickCount();
#else
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
    return static_cast<std::uint32_t>(ms);
#endif
}

std::array<std::uint8_t, kEthernetSetDataLength> EthernetSetData(const ModuleConsole& console) {
    std::array<std::uint8_t, kEthernetSetDataLength> data{};
    data[0] = kEthernetSetMode;
    for (std::size_t i = 0; i < kOctetFieldCount; ++i) {
        data[1 + i] = static_cast<std::uint8_t>(DigitsToInt(console.OctetText(i)) & 0xFF);
    }
    return data;  // the last byte, reserved, stays 0x00
}

ModuleProtocol::ModuleProtocol(ModuleConsole& console, PortIo& port, TickCounter ticks)
    : console_(console), port_(port), ticks_(std::move(ticks)) {}

int ModuleProtocol::SendFrame(std::string_view label, std::uint8_t* frame, std::size_t length,
                              std::uint32_t timeout) {
    dropped_.clear();
    const std::span<std::uint8_t> bytes(frame, length);
    if (length >= 2) bytes[length - 2] = CheckByte(bytes.first(length - 2));
    std::string line(label);
    line += HexBytes(bytes);
    // Logged before the write, so a command that never got out still shows in the Tx log.
    AppendLogLine(console_.TxLog(), line);
    // A frame that never got out leaves nothing to wait for: waiting out the time-out would
    // report a port fault as a silent module.
    if (port_.Write(frame, length) != 1) return ResultPortError;
    return ReceiveReply(timeout, length >= 2 ? std::optional(bytes[1]) : std::nullopt);
}

int ModuleProtocol::ReceiveReply(std::uint32_t timeout, std::optional<std::uint8_t> commandCode) {
    const std::uint32_t start = ticks_();
    dropped_.clear();
    // Holds the whole frame as received, for the Rx line; RxBuffer keeps what fits of it.
    FrameAssembler assembler;
    // Whatever ends the call, the bytes stored so far stand at the start of RxBuffer.
    auto keepStored = [&] {
        const std::span<const std::uint8_t> stored = assembler.Bytes();
        std::copy_n(stored.begin(), std::min(stored.size(), kRxBufferSize), rxBuffer_.begin());
    };
    // Called right after the write, the reply cannot have arrived yet: wait for its first bytes
    // rather than spend a read on an empty queue.
    port_.WaitForInput(timeout);
    for (;;) {
        if (assembler.Complete()) {
            const std::span<const std::uint8_t> frame = assembler.Bytes();
            // A reply a module sent too late for an earlier command must not be decoded as the
            // answer to this one; it is shown as received and the wait goes on.
            if (!commandCode || !AnswersAnotherCommand(frame[1], *commandCode)) break;
            AppendLogLine(console_.RxLog(), HexBytes(frame));
            dropped_.emplace_back(frame.begin(), frame.end());
            assembler.Reset();
            // A module that keeps sending such frames still ends the wait at the time-out.
            if (ticks_() - start >= timeout) return ResultTimeout;
        }
        // Never a byte past the frame's end, so that what follows it stays queued for the next
        // write's purge.
        std::array<std::uint8_t, kLongestFrame> chunk;
        const int read = port_.ReadWaiting(chunk.data(), assembler.Needed());
        if (read == 0) {
            // Unsigned arithmetic keeps the elapsed time right across the counter's wrap.
            const std::uint32_t elapsed = ticks_() - start;
            if (elapsed >= timeout) {
                keepStored();
                return ResultTimeout;
            }
            // Whole milliseconds of the counter: after this wait the counter has advanced by at
            // least the remainder, so the test above ends the call no later than one tick late.
            port_.WaitForInput(timeout - elapsed);
            continue;
        }
        if (read < 0) {
            keepStored();
            return ResultPortError;
        }
        assembler.Feed(std::span(chunk).first(static_cast<std::size_t>(read)));
        // A line that never falls quiet (a module talking at another baud rate sends bytes
        // without a start byte) must not hold the wait past its time-out. A frame already begun
        // may still take the bytes that have arrived: it completes within one frame's length,
        // and a time-out of 0 still takes a reply that is waiting whole.
        if (!assembler.Started() && ticks_() - start >= timeout) {
            keepStored();
            return ResultTimeout;
        }
    }
    keepStored();
    AppendLogLine(console_.RxLog(), HexBytes(assembler.Bytes()));
    return CompleteFrameResult(assembler.Bytes());
}

namespace {

// The code for the side of the daisy chain the operator selected.
std::uint8_t SideCode(const ModuleConsole& console, std::uint8_t pcSideCode) {
    const bool pdpSide = console.QrtChecked() && console.PdpSideSelected();
    return pdpSide ? PdpSideCode(pcSideCode) : pcSideCode;
}

// Frames `data` with the code for the selected side and sends it with the command's label and
// time-out; SendFrame sets the check byte.
int SendCommand(ModuleProtocol& protocol, const CommandInfo& command,
                std::span<const std::uint8_t> data = {}) {
    std::vector<std::uint8_t> frame =
        BuildFrame(SideCode(protocol.Console(), command.pcSideCode), data);
    return protocol.SendFrame(command.label, frame.data(), frame.size(), command.timeoutMs);
}

}  // namespace

int ModuleProtocol::SendVersionCheck() {
    return SendCommand(*this, kVersionCheck);
}

int ModuleProtocol::SendLedTest() {
    return SendCommand(*this, kLedTest);
}

int ModuleProtocol::SendBicModeCheck() {
    return SendCommand(*this, kBicModeCheck);
}

int ModuleProtocol::SendXByYCheck() {
    return SendCommand(*this, kXByYCheck);
}

int ModuleProtocol::SendEthernetSetting(int form) {
    if (form == 0) {
        const std::array<std::uint8_t, 1> getMode{kEthernetGetMode};
        return SendCommand(*this, kEthernetSettingGet, getMode);
    }
    return SendCommand(*this, kEthernetSettingSet, EthernetSetData(console_));
}

int ModuleProtocol::SendEthernetDefault() {
    return SendCommand(*this, kEthernetDefault);
}

int ModuleProtocol::SendMacAddressGet() {
    return SendCommand(*this, kMacAddressGet);
}

int ModuleProtocol::SendEndOfTest() {
    return SendCommand(*this, kEndOfTest);
}

}  // namespace zelk
