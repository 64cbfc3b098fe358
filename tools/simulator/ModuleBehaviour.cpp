/*
 * Computes a module's reply from its kind, fixed values, network octets and quirks. Answer first
 * reduces the code to its PC-side form, then refuses what this kind does not know, and only then
 * looks at the data. The network octets belong to the caller and are the only state changed here,
 * by an accepted set or default command. ParseMac and FormatMac convert addresses between text and
 * bytes.
 */
#include "ModuleBehaviour.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "operations/Operations.h"
#include "protocol/Commands.h"

namespace zelk::sim {

namespace {

constexpr std::array<std::uint8_t, 8> kPcSideCodes{
    kVersionCheckCode,    kLedTestCode,         kBicModeCheckCode,  kXByYCheckCode,
    kEthernetSettingCode, kEthernetDefaultCode, kMacAddressGetCode, kEndOfTestCode};

// The PC-side code of a command code of either side; nothing for an unknown code.
std::optional<std::uint8_t> PcSideCode(std::uint8_t code, bool& pdpSide) {
    // The PC side is tried first. The second test relies on PdpSideCode also leading back from a
    // PDP-side code to its PC-side one.
    auto known = [](std::uint8_t c) {
        return std::find(kPcSideCodes.begin(), kPcSideCodes.end(), c) != kPcSideCodes.end();
    };
    pdpSide = false;
    if (known(code)) return code;
    if (known(PdpSideCode(code))) {
        pdpSide = true;
        return PdpSideCode(code);
    }
    return std::nullopt;
}

// A command whose button serves a QRT (TKS-7310 panel controller) only is one a ZELK does not
// know; the operations table says which.
bool QrtOnly(std::uint8_t pcCode) {
    const auto operations = SingleCommandOperations();
    return std::any_of(operations.begin(), operations.end(), [&](const OperationInfo& info) {
        return info.qrtOnly && PcSideCodeOf(info.operation) == pcCode;
    });
}

Reply Refused() {
    return Reply{kRefusedCode, {}, false};
}

Reply EthernetSetting(std::uint8_t code, NetworkOctets& network, std::span<const std::uint8_t> data,
                      const Quirks& quirks) {
    // A get is the mode byte alone; a set is the mode byte followed by the 20 octets. Any other
    // length or mode is refused with the network untouched.
    if (data.size() == 1 && data[0] == kEthernetGetMode) {
        return Reply{code, std::vector<std::uint8_t>(network.begin(), network.end()), false};
    }
    if (data.size() == kEthernetSetDataLength && data[0] == kEthernetSetMode) {
        if (quirks.refusesSet) return Refused();
        // The reply is the same whether or not the octets are stored, so only a later get shows
        // that they were forgotten.
        if (!quirks.forgetsSettings) std::copy_n(data.begin() + 1, network.size(), network.begin());
        return Reply{code, {}, false};
    }
    return Refused();
}

}  // namespace

NetworkOctets FactoryNetwork() {
    return {192, 168, 0, 100, 255, 255, 255, 0, 192, 168, 0, 1, 192, 168, 0, 1, 0, 0, 0, 0};
}

Reply Answer(ModuleKind kind, const ModuleValues& values, NetworkOctets& network, std::uint8_t code,
             std::span<const std::uint8_t> data, const Quirks& quirks) {
    bool pdpSide = false;
    const std::optional<std::uint8_t> pcCode = PcSideCode(code, pdpSide);
    if (!pcCode) return Refused();
    // A ZELK refuses every PDP-side code as well as the commands meant for a QRT only.
    if (kind == ModuleKind::Zelk && (pdpSide || QrtOnly(*pcCode))) return Refused();
    // Must come before the check for empty data, since this command always carries at least its
    // mode byte.
    if (*pcCode == kEthernetSettingCode) return EthernetSetting(code, network, data, quirks);
    // Every other command carries no data; a frame that does is not one of ours.
    if (!data.empty()) return Refused();

    switch (*pcCode) {
        case kVersionCheckCode: {
            // Nine data bytes: the eight of the version, then the model code.
            std::vector<std::uint8_t> reply(values.version.begin(), values.version.end());
            reply.push_back(values.model);
            return Reply{code, reply, false};
        }
        case kLedTestCode:
            // Only marks the reply; the waiting is left to the caller, as there is no clock here.
            return Reply{code, {}, true};
        case kBicModeCheckCode:
            return Reply{code, {values.bic}, false};
        case kXByYCheckCode:
            return Reply{code, {values.x, values.y}, false};
        case kEthernetDefaultCode:
            network = FactoryNetwork();
            return Reply{code, {}, false};
        case kMacAddressGetCode:
            return Reply{code, std::vector<std::uint8_t>(values.mac.begin(), values.mac.end()),
                         false};
        // A code added to kPcSideCodes without a case of its own would land here and be
        // acknowledged with no data.
        default:  // end of test
            return Reply{code, {}, false};
    }
}

bool IsLook(std::uint8_t code) {
    bool pdpSide = false;
    const std::optional<std::uint8_t> pcCode = PcSideCode(code, pdpSide);
    return pcCode && (*pcCode == kVersionCheckCode || *pcCode == kMacAddressGetCode);
}

std::optional<MacAddress> ParseMac(std::string_view text) {
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In the 17-character form, positions 2, 5, 8, 11 and 14 must be colons; the bare form has
        // no separators.
        const bool separator = text.size() == 17 && i % 3 == 2;
        if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
        if (!separator) digits += text[i];
    }
    // Checked after the loop, so a text of hexadecimal digits with another length, such as 14, is
    // refused here.
    if (digits.size() != 12 || (text.size() != 12 && text.size() != 17)) return std::nullopt;
    MacAddress mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        // Two digits make one byte: "1A" gives 26. The result needs no check, because the loop
        // above let only hexadecimal digits through.
        std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, mac[i], 16);
    }
    return mac;
}

std::string FormatMac(const MacAddress& mac) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : mac) {
        if (!text.empty()) text += ':';
        // High half first: 0x1A gives 1, then A. Leading zeros stay, so ParseMac can read the text
        // back.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace zelk::sim
