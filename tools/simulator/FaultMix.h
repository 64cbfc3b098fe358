#pragma once

// A seeded random mix of faults: for every command frame, one fault picked by weight, with its
// own random detail (how many bytes are cut, which garbage, how late), reproducible from the seed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Faults.h"
#include "ModuleBehaviour.h"

namespace zelk::sim {

enum class MixFault {
    None,
    Silent,
    Refuse,
    CheckError,
    BadCheck,
    Short,
    Overlong,
    Cut,
    Garbage,
    Trailing,
    DelayBelow,
    DelayAbove,
    LateReply,
};
inline constexpr std::size_t kMixFaultCount = 13;

// The word of a fault in MIX and in the fault log: "none", "silent", ..., "late-reply".
std::string_view MixFaultName(MixFault fault);

struct FaultMix {
    std::array<std::uint32_t, kMixFaultCount> weights{};  // by MixFault; all 0: no mix
    bool Active() const;
};

// Reads MIX: comma-separated NAME=WEIGHT pairs ("none=80,silent=2,cut=3"), or "all" for every
// fault at weight 1. A fault not named weighs 0. Says why and returns nothing when not understood.
std::optional<FaultMix> ParseFaultMix(std::string_view text, std::string& error);

// The mix in the words ParseFaultMix takes.
std::string DescribeFaultMix(const FaultMix& mix);

// How long the tool waits for the reply to `code`, as its command catalogue says; 1000 ms for a
// code it does not know.
std::uint32_t ReplyTimeoutMs(std::uint8_t code);

// Delays stay this far from the tool's time-out, so that "below" and "above" are never a race.
inline constexpr std::uint32_t kDelayMarginMs = 250;

// One frame's fault: which, and the faults it sets for this one reply.
struct PickedFault {
    MixFault fault = MixFault::None;
    Faults faults;
    std::size_t overlongData = 0;  // Overlong: the reply's data padded to this many bytes
};

class FaultPicker {
  public:
    FaultPicker(const FaultMix& mix, std::uint64_t seed);

    // The fault for the next command frame, whose healthy reply is `reply`, answered `busyMs`
    // after it arrived (the LED time), under the tool's `timeoutMs`.
    PickedFault Pick(const Reply& reply, std::uint32_t busyMs, std::uint32_t timeoutMs);

  private:
    std::uint32_t Uniform(std::uint32_t low, std::uint32_t high);  // low..high inclusive
    std::vector<std::uint8_t> RandomBytes(std::size_t count, bool withoutStx);

    FaultMix mix_;
    std::mt19937_64 random_;
};

}  // namespace zelk::sim
