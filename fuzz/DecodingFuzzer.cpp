// Arbitrary replies to every command, through the sender, reception and the reply's decoder, as
// a command button runs them. The first byte picks the command; the rest is the module's answer.
// Beyond what the sanitizers catch, every run must keep what the window shows honest: the fields
// change only on an accepted reply and then hold its bytes, a reply too short for its layout is
// never shown, and the one frame sent is the command asked for.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "operations/Operations.h"
#include "protocol/ModuleProtocol.h"
#include "support/MemoryConsole.h"
#include "support/MemoryPortIo.h"

namespace {

using namespace zelk;

void Require(bool holds) {
    if (!holds) std::abort();
}

// No decoder writes this into a field (a byte is 0 to 255), so any change shows.
const std::string kUntouched = "256";

// The data bytes each decoder reads from an accepted reply; 0 for a command that reads none.
std::size_t DataNeeded(Operation operation) {
    switch (operation) {
        case Operation::VersionCheck:
            return 9;
        case Operation::BicModeCheck:
            return 1;
        case Operation::XByYCheck:
            return 2;
        case Operation::GetTcpIp:
            return kOctetFieldCount;
        case Operation::GetMac:
            return kMacFieldCount;
        default:
            return 0;
    }
}

// The result memo's lines a command adds: its heading whatever the outcome, or its decoded lines
// on an accepted reply only.
std::size_t MemoLinesAdded(Operation operation, int result) {
    switch (operation) {
        case Operation::GetTcpIp:
        case Operation::SetTcpIp:
        case Operation::GetMac:
            return 1;
        case Operation::VersionCheck:
            return result == ResultOk ? 2 : 0;
        case Operation::BicModeCheck:
        case Operation::XByYCheck:
            return result == ResultOk ? 1 : 0;
        default:
            return 0;
    }
}

// Every field's text equals the decimal value of the reply's data byte at the same place.
template <std::size_t N>
bool FieldsHoldTheReply(const std::array<std::string, N>& fields, const ModuleProtocol& protocol) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i] != std::to_string(protocol.RxBuffer()[3 + i])) return false;
    }
    return true;
}

template <std::size_t N>
bool Untouched(const std::array<std::string, N>& fields) {
    return std::all_of(fields.begin(), fields.end(),
                       [](const std::string& text) { return text == kUntouched; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::array kOperations = {
        Operation::VersionCheck, Operation::LedTest,  Operation::BicModeCheck,
        Operation::XByYCheck,    Operation::GetTcpIp, Operation::SetTcpIp,
        Operation::DefaultTcpIp, Operation::GetMac,   Operation::EndOfTest};
    if (size == 0) return 0;
    MemoryConsole console;
    console.qrt = (data[0] & 0x80) != 0;
    console.pdpSide = (data[0] & 0x40) != 0;
    console.octets.fill(kUntouched);
    console.macs.fill(kUntouched);
    MemoryPortIo port;
    port.replies.emplace_back(data + 1, data + size);
    ModuleProtocol protocol(console, port, [&port] { return port.Ticks(); });
    const Operation operation = kOperations[(data[0] & 0x3F) % kOperations.size()];

    const int result = RunOperation(protocol, operation);

    Require(result == ResultOk || result == ResultNak || result == ResultChecksumError ||
            result == ResultTimeout || result == ResultPortError || result == ResultOverlongReply ||
            result == ResultShortReply);

    // One frame, the command asked for, on the side the console names.
    Require(port.written.size() == 1);
    const std::uint8_t code = PcSideCodeOf(operation);
    const bool pdpSide = console.qrt && console.pdpSide;
    Require(port.written[0].size() >= 5 &&
            port.written[0][1] == (pdpSide ? PdpSideCode(code) : code));

    // A reply shorter than the layout its decoder reads is refused, and only such a reply.
    const std::size_t needed = DataNeeded(operation);
    const std::size_t carried = protocol.RxBuffer()[2];
    if (result == ResultShortReply) Require(needed > 0 && carried < needed);
    if (result == ResultOk) Require(carried >= needed);

    // The fields change on an accepted reply to the command that reads them, and then hold it.
    const bool fieldsRead = result == ResultOk && operation == Operation::GetTcpIp;
    const bool macRead = result == ResultOk && operation == Operation::GetMac;
    Require(fieldsRead ? FieldsHoldTheReply(console.octets, protocol) : Untouched(console.octets));
    Require(macRead ? FieldsHoldTheReply(console.macs, protocol) : Untouched(console.macs));
    Require(console.result.lines.size() == MemoLinesAdded(operation, result));
    return 0;
}
