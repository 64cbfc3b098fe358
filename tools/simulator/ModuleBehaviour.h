#pragma once

// What a healthy ZELK or QRT module answers to one well-formed command frame.
// Pure: no port, no clock; the simulator wraps it with the line, the time and the faults.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::sim {

enum class ModuleKind { Zelk, Qrt };

inline constexpr std::uint8_t kRefusedCode = 0x15;     // the module refuses the command
inline constexpr std::uint8_t kCheckErrorCode = 0x82;  // the module found a bad check byte

inline constexpr std::size_t kNetworkOctetCount = 20;  // IP, mask, gateway, DNS 0, DNS 1
using NetworkOctets = std::array<std::uint8_t, kNetworkOctetCount>;

// 192.168.0.100 / 255.255.255.0 / 192.168.0.1 / 192.168.0.1 / 0.0.0.0
NetworkOctets FactoryNetwork();

// The module's fixed identity: what the read-only commands report.
struct ModuleValues {
    std::array<std::uint8_t, 8> version{0x01, 0x00, 0x0A, 0x0B, 0x00, 0x00, 0x00, 0x01};
    std::uint8_t model = 2;  // shown as VRB-1150
    std::uint8_t bic = 1;
    std::uint8_t x = 4;
    std::uint8_t y = 2;
    std::array<std::uint8_t, 6> mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
};

// How a defective unit's module strays from the healthy one in what it answers.
struct Quirks {
    bool refusesSet = false;       // a network set is refused
    bool forgetsSettings = false;  // a network set is acknowledged, and the old values kept

    bool operator==(const Quirks&) const = default;
};

// A reply before it is framed.
struct Reply {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> data;
    bool ledTest = false;  // the module lights its LEDs for a while before it answers
};

// The answer of a module of `kind` to command `code` with `data`, healthy unless `quirks` say
// otherwise. An accepted command is answered with its own code; a set or default command changes
// `network`.
Reply Answer(ModuleKind kind, const ModuleValues& values, NetworkOctets& network, std::uint8_t code,
             std::span<const std::uint8_t> data, const Quirks& quirks = {});

// A command that only looks at the module (Check Version, Check MAC, on either side), as a
// station does to see which module sits in a fixture.
bool IsLook(std::uint8_t code);

using MacAddress = std::array<std::uint8_t, 6>;
// "00:1A:2B:3C:4D:5E" or twelve bare hexadecimal digits; nothing when neither.
std::optional<MacAddress> ParseMac(std::string_view text);
// As on a label: "00:1A:2B:3C:4D:5E".
std::string FormatMac(const MacAddress& mac);

}  // namespace zelk::sim
