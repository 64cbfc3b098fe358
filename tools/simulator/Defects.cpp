/*
 * Names the defects, reads and describes their weighted mix, and puts a drawn defect into a unit's
 * settings. A defect either alters a reported value or sets a switch that takes effect when the
 * module answers. The name table is shared by parsing, describing and DefectName.
 */
#include "Defects.h"

namespace zelk::sim {

namespace {

// Indexed by the value of Defect, so the order must match the enum.
constexpr std::array<std::string_view, kDefectCount> kNames{
    "none",        "wrong-version",    "wrong-model", "wrong-bic", "wrong-xy", "led-silent",
    "refuses-set", "forgets-settings", "blank-mac",   "same-mac",  "flaky"};

}  // namespace

std::string_view DefectName(Defect defect) {
    return kNames[static_cast<std::size_t>(defect)];
}

bool DefectMix::Active() const {
    // Starts at 1 to pass over None: the mix none=80 parses, yet is not active.
    for (std::size_t i = 1; i < kDefectCount; ++i) {
        if (weights[i] != 0) return true;
    }
    return false;
}

std::optional<DefectMix> ParseDefectMix(std::string_view text, std::string& error) {
    const std::optional<Weights<kDefectCount>> weights =
        ParseWeights(text, kNames, "defect", error);
    if (!weights) return std::nullopt;
    DefectMix mix{*weights};
    bool any = false;
    for (std::uint32_t w : mix.weights) any = any || w != 0;
    if (!any) {
        error = "the mix needs at least one weight above 0, e.g. none=90,wrong-bic=10";
        return std::nullopt;
    }
    return mix;
}

std::string DescribeDefectMix(const DefectMix& mix) {
    return DescribeWeights(mix.weights, kNames, "none");
}

// Only sets switches and never clears them, so it needs fresh healthy settings for each unit.
void ApplyDefect(Defect defect, SimulatorSettings& settings) {
    ModuleValues& values = settings.values;
    switch (defect) {
        // The result always differs from the old byte: 15 becomes 7, and a byte of 16 or more
        // drops below 16.
        case Defect::WrongVersion:
            // The last digit of the version text moved by half its range: 10AB0001 reads 10AB0009.
            values.version.back() = static_cast<std::uint8_t>((values.version.back() + 8) % 16);
            break;
        case Defect::WrongModel:
            // Stays within codes 0 to 2 and always differs: 2 becomes 0.
            values.model = static_cast<std::uint8_t>((values.model + 1) % 3);
            break;
        case Defect::WrongBic:
            values.bic = values.bic == 0 ? 1 : 0;
            break;
        case Defect::WrongXy:
            // Wraps from 255 to 0, so X still changes.
            values.x = static_cast<std::uint8_t>(values.x + 1);
            break;
        case Defect::LedSilent:
            settings.ledSilent = true;
            break;
        case Defect::RefusesSet:
            settings.quirks.refusesSet = true;
            break;
        case Defect::ForgetsSettings:
            settings.quirks.forgetsSettings = true;
            break;
        case Defect::Flaky:
            settings.checkErrors = 1;
            break;
        case Defect::None:
        case Defect::BlankMac:
        case Defect::SameMac:
            break;
    }
}

}  // namespace zelk::sim
