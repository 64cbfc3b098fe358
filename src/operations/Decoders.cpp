/*
 * Runs one module command per function and turns its reply into memo lines or field texts. Data
 * flows from the sender through SendExpecting, which checks the length the reply announces, to
 * DataByte, which reads the protocol's receive buffer. Replies share that buffer, so each is
 * decoded before another command is sent. The version, X by Y and BIC checks log only on ResultOk,
 * while the network and MAC functions log their line whatever the result.
 */
#include "operations/Decoders.h"

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace zelk {
namespace {

// Data follows the start byte, the code and the length byte, so data byte 0 is buffer byte 3.
constexpr std::size_t kFirstData = 3;

constexpr std::size_t kVersionDataBytes = 9;  // eight version bytes, then the model code
constexpr std::size_t kXByYDataBytes = 2;
constexpr std::size_t kBicDataBytes = 1;
constexpr std::size_t kNetworkDataBytes = kOctetFieldCount;
constexpr std::size_t kMacDataBytes = kMacFieldCount;

// Sends through `send`, then narrows ResultOk to ResultShortReply when the reply carries fewer
// data bytes than `needed`: bytes past its end are what an earlier reply left in the buffer.
template <typename Send>
int SendExpecting(ModuleProtocol& protocol, std::size_t needed, Send send) {
    const int result = send();
    // Byte 2 is the reply's length byte. A version reply announcing 8 data bytes is short of the 9
    // needed and becomes ResultShortReply; a longer reply passes, and failures from the sender
    // stay as they are.
    if (result == ResultOk && protocol.RxBuffer()[2] < needed) return ResultShortReply;
    return result;
}

// Does no length check itself: call it only after SendExpecting has returned ResultOk for a count
// above `index`.
std::uint8_t DataByte(const ModuleProtocol& protocol, std::size_t index) {
    return protocol.RxBuffer()[kFirstData + index];
}

std::string_view ModelLine(std::uint8_t model) {
    switch (model) {
        case 0:
            return "* VRB-1120";
        case 1:
            return "* VRB-1130 or VRB-1140";
        case 2:
            return "* VRB-1150";
        default:
            return "* None";
    }
}

}  // namespace

std::string HexRendering(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

std::string DecimalRendering(std::uint8_t value) {
    return std::to_string(value);
}

int RunVersionCheck(ModuleProtocol& protocol) {
    const int result =
        SendExpecting(protocol, kVersionDataBytes, [&] { return protocol.SendVersionCheck(); });
    if (result != ResultOk) return result;
    LogMemo& memo = protocol.Console().ResultMemo();
    AppendLogLine(memo, ModelLine(DataByte(protocol, 8)));
    std::string version = "* VERSION: ";
    // Each byte is rendered without padding and nothing separates them: leading bytes 1, 0, 18
    // read as 1012.
    for (std::size_t i = 0; i < 8; ++i) version += HexRendering(DataByte(protocol, i));
    AppendLogLine(memo, version);
    return result;
}

int RunXByYCheck(ModuleProtocol& protocol) {
    const int result =
        SendExpecting(protocol, kXByYDataBytes, [&] { return protocol.SendXByYCheck(); });
    if (result != ResultOk) return result;
    AppendLogLine(protocol.Console().ResultMemo(),
                  "* X by Y: " + HexRendering(DataByte(protocol, 0)) + " by " +
                      HexRendering(DataByte(protocol, 1)));
    return result;
}

int RunBicModeCheck(ModuleProtocol& protocol) {
    const int result =
        SendExpecting(protocol, kBicDataBytes, [&] { return protocol.SendBicModeCheck(); });
    if (result != ResultOk) return result;
    // "MODC" is how the module's operators have always read the disabled state; kept as it is.
    AppendLogLine(protocol.Console().ResultMemo(),
                  DataByte(protocol, 0) == 0 ? "* BIC MODC: DISABLE" : "* BIC MODE: ENABLE");
    return result;
}

int RunNetworkConfiguration(ModuleProtocol& protocol, int set) {
    ModuleConsole& console = protocol.Console();
    if (set != 0) {
        // A set reads no data from the reply, so the sender's result goes back without a length
        // check.
        const int result = protocol.SendEthernetSetting(1);
        AppendLogLine(console.ResultMemo(), "* Set Network Configuration");
        return result;
    }
    const int result =
        SendExpecting(protocol, kNetworkDataBytes, [&] { return protocol.SendEthernetSetting(0); });
    AppendLogLine(console.ResultMemo(), "* Get Network Configuration");
    // On failure the fields keep the texts they had.
    if (result == ResultOk) {
        for (std::size_t i = 0; i < kOctetFieldCount; ++i)
            console.SetOctetText(i, DecimalRendering(DataByte(protocol, i)));
    }
    return result;
}

int RunMacAddressGet(ModuleProtocol& protocol) {
    ModuleConsole& console = protocol.Console();
    const int result =
        SendExpecting(protocol, kMacDataBytes, [&] { return protocol.SendMacAddressGet(); });
    AppendLogLine(console.ResultMemo(), "* Get MAC Address");
    if (result == ResultOk) {
        for (std::size_t i = 0; i < kMacFieldCount; ++i)
            console.SetMacText(i, DecimalRendering(DataByte(protocol, i)));
    }
    return result;
}

}  // namespace zelk
