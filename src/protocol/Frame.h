#pragma once

// The frame format, the same in both directions:
// STX 0x02, code, length L, L data bytes, check byte (XOR of every byte before it), ETX 0x03.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zelk {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::size_t kFrameOverhead = 5;  // start, code, length, check, end

// The XOR of `bytes`.
std::uint8_t CheckByte(std::span<const std::uint8_t> bytes);

// A whole frame with its check byte and end byte.
std::vector<std::uint8_t> BuildFrame(std::uint8_t code, std::span<const std::uint8_t> data);

// Every byte as two upper-case hexadecimal digits followed by a blank: "02 A0 00 A2 03 ".
std::string HexBytes(std::span<const std::uint8_t> bytes);
}  // namespace zelk
