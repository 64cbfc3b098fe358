#pragma once

// Defective units: what is wrong with a unit that a rack puts into a fixture, drawn by weight
// from a seeded mix, at most one defect a unit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "ModuleSimulator.h"
#include "WeightedMix.h"

namespace zelk::sim {

enum class Defect {
    None,
    WrongVersion,     // another version than the rack's
    WrongModel,       // another model code
    WrongBic,         // the other BIC mode
    WrongXy,          // another X by Y
    LedSilent,        // the LED test never answers
    RefusesSet,       // the network set is refused
    ForgetsSettings,  // the network set is acknowledged, the old values read back
    BlankMac,         // 00:00:00:00:00:00
    SameMac,          // the MAC of a unit in another fixture
    Flaky,            // one check-byte report on one command, then healthy
};
inline constexpr std::size_t kDefectCount = 11;

// The defect's word in MIX and in the unit log: "none", "wrong-version", ..., "flaky".
std::string_view DefectName(Defect defect);

struct DefectMix {
    Weights<kDefectCount> weights{};  // by Defect; all 0: every unit healthy
    bool Active() const;
};

// Reads MIX: "none=80,wrong-bic=2,flaky=3", or "all" for every defect and none at weight 1.
std::optional<DefectMix> ParseDefectMix(std::string_view text, std::string& error);
std::string DescribeDefectMix(const DefectMix& mix);

// The defects of new units, one after the other, reproducible from the seed.
class DefectPicker {
  public:
    DefectPicker(const DefectMix& mix, std::uint64_t seed) : mix_(mix), random_(seed) {}
    // The next unit's defect, among those `allowed` says this unit may have (by weight; None
    // when none is left).
    template <typename Allowed>
    Defect Pick(Allowed allowed) {
        Weights<kDefectCount> weights = mix_.weights;
        for (std::size_t i = 1; i < kDefectCount; ++i) {
            if (!allowed(static_cast<Defect>(i))) weights[i] = 0;
        }
        return static_cast<Defect>(WeightedDraw(random_, weights));
    }

  private:
    DefectMix mix_;
    std::mt19937_64 random_;
};

// Makes the module in `settings` (the rack's healthy one) show `defect`, all but the two MAC
// defects, whose MAC the rack chooses.
void ApplyDefect(Defect defect, SimulatorSettings& settings);

}  // namespace zelk::sim
