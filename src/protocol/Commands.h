#pragma once

// The command catalogue: codes for both sides of the daisy chain, Tx labels and time-outs.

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

inline constexpr std::uint8_t kEthernetGetMode = 0x00;
inline constexpr std::uint8_t kEthernetSetMode = 0x01;
inline constexpr std::size_t kEthernetSetDataLength = 22;  // mode, twenty octets, reserved 0

inline constexpr std::uint32_t kLedTestTimeoutMs = 10000;
inline constexpr std::uint32_t kEthernetSettingTimeoutMs = 2000;
inline constexpr std::uint32_t kCommandTimeoutMs = 1000;

}  // namespace zelk
