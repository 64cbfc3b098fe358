#include "protocol/ModuleProtocol.h"

#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/LogMemo.h"

namespace zelk {

namespace {

constexpr std::uint8_t kNakReplyCode = 0x15;
constexpr std::uint8_t kChecksumErrorReplyCode = 0x82;

// A length byte can announce 255 data bytes, more than RxBuffer holds.
constexpr std::size_t kLongestFrame = 255 + kFrameOverhead;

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

std::uint32_t SystemTickCount() {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
    return static_cast<std::uint32_t>(ms);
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
    const std::span<std::uint8_t> bytes(frame, length);
    if (length >= 2) bytes[length - 2] = CheckByte(bytes.first(length - 2));
    std::string line(label);
    line += HexBytes(bytes);
    // Logged before the write, so a command that never got out still shows in the Tx log.
    AppendLogLine(console_.TxLog(), line);
    // A failed write surfaces as a time-out or port error of the reception that follows.
    port_.Write(frame, length);
    return ReceiveReply(timeout);
}

int ModuleProtocol::ReceiveReply(std::uint32_t timeout) {
    const std::uint32_t start = ticks_();
    // The whole frame as received, for the Rx line; RxBuffer keeps what fits of it.
    std::array<std::uint8_t, kLongestFrame> frame{};
    std::size_t stored = 0;
    std::size_t expected = 1;
    // Called right after the write, the reply cannot have arrived yet: wait for its first bytes
    // rather than spend a read on an empty queue.
    port_.WaitForInput(timeout);
    while (expected != 0) {
        // Never a byte past the frame's end, so that what follows it stays queued for the next
        // write's purge: before the length byte is known, no more than up to the length byte
        // (a frame has at least two more), then exactly the rest the length byte announced.
        std::array<std::uint8_t, kLongestFrame> chunk;
        const std::size_t wanted = stored < 3 ? 3 - stored : expected;
        const int read = port_.ReadWaiting(chunk.data(), wanted);
        if (read == 0) {
            // Unsigned arithmetic keeps the elapsed time right across the counter's wrap.
            const std::uint32_t elapsed = ticks_() - start;
            if (elapsed >= timeout) return ResultTimeout;
            // Whole milliseconds of the counter: after this wait the counter has advanced by at
            // least the remainder, so the test above ends the call no later than one tick late.
            port_.WaitForInput(timeout - elapsed);
            continue;
        }
        if (read < 0) return ResultPortError;
        for (std::size_t i = 0; i < static_cast<std::size_t>(read); ++i) {
            const std::uint8_t byte = chunk[i];
            if (stored == 0 && byte != kStx) continue;  // noise before the start byte
            frame[stored] = byte;
            if (stored < kRxBufferSize) rxBuffer_[stored] = byte;
            ++stored;
            // Only the length byte is interpreted: data, check byte and end byte are counted down.
            if (stored == 3) {
                expected = static_cast<std::size_t>(byte) + 2;
            } else if (stored > 3) {
                --expected;
            }
        }
    }
    const std::span<const std::uint8_t> received(frame.data(), stored);
    AppendLogLine(console_.RxLog(), HexBytes(received));
    return CompleteFrameResult(received);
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
