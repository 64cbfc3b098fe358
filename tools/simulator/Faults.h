#pragma once

// Faults the simulated module can show on demand. They stay until changed and add up:
// one way of answering (or not), plus any of the reply shapers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ModuleBehaviour.h"

namespace zelk::sim {

enum class FaultAnswer {
    Normal,      // the healthy reply
    Silent,      // no reply at all
    Refuse,      // 02 15 00 17 03 to every command
    CheckError,  // 02 82 00 80 03 to every command
    HangUp,      // the line is hung up when the next command arrives
};

struct Faults {
    FaultAnswer answer = FaultAnswer::Normal;
    bool badCheck = false;                // the reply's check byte inverted
    bool shortReply = false;              // the reply's last data byte left out
    std::optional<std::size_t> cutAfter;  // only this many bytes of the reply are sent
    std::vector<std::uint8_t> garbage;    // sent before the reply frame
    std::vector<std::uint8_t> trailing;   // sent after the reply frame
    std::uint32_t delayMs = 0;            // added before the reply starts

    bool operator==(const Faults&) const = default;
};

// The bytes sent for `reply` under `faults`, for every answer but Silent and HangUp.
std::vector<std::uint8_t> ShapeReply(const Faults& faults, const Reply& reply);

// Applies one fault, as written on the command line or the control channel ("silent",
// "cut 4", "cut=4", "garbage FF00", "none"). Returns false and says why when not understood.
bool ApplyFault(Faults& faults, std::string_view words, std::string& error);

// The faults in the words ApplyFault takes, "none" when healthy.
std::string DescribeFaults(const Faults& faults);

// Bytes written as hexadecimal digits, blanks between bytes allowed ("FF 00", "ff00").
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text);

}  // namespace zelk::sim
