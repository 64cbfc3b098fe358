#pragma once

// The command catalogue: codes for both sides of the daisy chain, Tx labels and time-outs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk {

// PC-side codes; the PDP-side code is the same with its two hexadecimal digits exchanged.
inline constexpr std::uint8_t kVersionCheckCode = 0xA0;
inline constexpr std::uint8_t kLedTestCode = 0xB0;
inline constexpr std::uint8_t kBicModeCheckCode = 0xC0;
inline constexpr std::uint8_t kXByYCheckCode = 0xD0;
inline constexpr std::uint8_t kEthernetSettingCode = 0xE0;
inline constexpr std::uint8_t kEthernetDefaultCode = 0xE3;
inline constexpr std::uint8_t kMacAddressGetCode = 0xE2;
inline constexpr std::uint8_t kEndOfTestCode = 0xF0;

// The PDP-side code of a PC-side code: high and low nibble swapped.
constexpr std::uint8_t PdpSideCode(std::uint8_t pcSideCode) {
    return static_cast<std::uint8_t>((pcSideCode << 4) | (pcSideCode >> 4));
}

// The PC-side codes of every command of the catalogue.
inline constexpr std::array<std::uint8_t, 8> kCatalogueCodes{
    kVersionCheckCode,    kLedTestCode,         kBicModeCheckCode,  kXByYCheckCode,
    kEthernetSettingCode, kEthernetDefaultCode, kMacAddressGetCode, kEndOfTestCode};

// Whether a reply with `replyCode` answers a command of the catalogue other than the one sent
// with `commandCode`, on either side of the chain: a module's late reply to an earlier command.
// The command's own codes, the refusal, the check-byte report and codes outside the catalogue
// all answer the command sent. Get and set of the Ethernet setting share their code.
constexpr bool AnswersAnotherCommand(std::uint8_t replyCode, std::uint8_t commandCode) {
    for (const std::uint8_t pcSide : kCatalogueCodes) {
        if (replyCode == pcSide || replyCode == PdpSideCode(pcSide))
            return commandCode != pcSide && commandCode != PdpSideCode(pcSide);
    }
    return false;
}

inline constexpr std::uint8_t kEthernetGetMode = 0x00;
inline constexpr std::uint8_t kEthernetSetMode = 0x01;
inline constexpr std::size_t kEthernetSetDataLength = 22;  // mode, twenty octets, reserved 0

inline constexpr std::uint32_t kLedTestTimeoutMs = 10000;
inline constexpr std::uint32_t kEthernetSettingTimeoutMs = 2000;
inline constexpr std::uint32_t kCommandTimeoutMs = 1000;

// What a sender puts around its frame: the Tx label (ending in its blank), the PC-side code
// and how long the reply may take.
struct CommandInfo {
    std::string_view label;
    std::uint8_t pcSideCode;
    std::uint32_t timeoutMs;
};

inline constexpr CommandInfo kVersionCheck{"Version Check Command >> ", kVersionCheckCode,
                                           kCommandTimeoutMs};
inline constexpr CommandInfo kLedTest{"LED test Command >> ", kLedTestCode, kLedTestTimeoutMs};
inline constexpr CommandInfo kBicModeCheck{"BIC mode Check Command >> ", kBicModeCheckCode,
                                           kCommandTimeoutMs};
inline constexpr CommandInfo kXByYCheck{"X by Y Check Command >> ", kXByYCheckCode,
                                        kCommandTimeoutMs};
inline constexpr CommandInfo kEthernetSettingGet{"Ethernet Setting(Get) >> ", kEthernetSettingCode,
                                                 kEthernetSettingTimeoutMs};
inline constexpr CommandInfo kEthernetSettingSet{"Ethernet Setting(Set) >> ", kEthernetSettingCode,
                                                 kEthernetSettingTimeoutMs};
inline constexpr CommandInfo kEthernetDefault{"Ethernet Default Setting >> ", kEthernetDefaultCode,
                                              kCommandTimeoutMs};
inline constexpr CommandInfo kMacAddressGet{"MAC Address(Get) >> ", kMacAddressGetCode,
                                            kCommandTimeoutMs};
inline constexpr CommandInfo kEndOfTest{"End of TEST Command >> ", kEndOfTestCode,
                                        kCommandTimeoutMs};

}  // namespace zelk
