#pragma once

// A mix of named choices by weight, as the fault mix and the defect mix write it:
// "none=80,silent=2,cut=3", or "all" for every choice at weight 1.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace zelk::sim {

template <std::size_t N>
using Weights = std::array<std::uint32_t, N>;

// Reads MIX against `names`; a name not given weighs 0, and at least one weight is above 0.
// `what` names a choice in the messages ("fault", "defect").
template <std::size_t N>
std::optional<Weights<N>> ParseWeights(std::string_view text,
                                       const std::array<std::string_view, N>& names,
                                       std::string_view what, std::string& error) {
    Weights<N> weights{};
    if (text == "all") {
        weights.fill(1);
        return weights;
    }
    std::string known;
    for (std::string_view name : names) known += (known.empty() ? "" : ", ") + std::string(name);
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view pair = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const std::size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        std::size_t index = 0;
        while (index < N && names[index] != name) ++index;
        if (index == N) {
            error = "unknown " + std::string(what) + " '" + std::string(name) + "' in the mix (" +
                    known + ")";
            return std::nullopt;
        }
        std::uint32_t weight = 0;
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), weight);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
            weight > 1'000'000) {
            // Appended piece by piece: GCC 12 at -O3 takes "'" + std::string(...) for an
            // overlapping copy (-Wrestrict), a false alarm that stops a Release build.
            error.clear();
            error += '\'';
            error += pair;
            error += "': a ";
            error += what;
            error += "'s weight is NAME=N, N from 0 to 1000000";
            return std::nullopt;
        }
        weights[index] = weight;
    }
    return weights;
}

// The mix in the words ParseWeights takes; `empty` when every weight is 0.
template <std::size_t N>
std::string DescribeWeights(const Weights<N>& weights, const std::array<std::string_view, N>& names,
                            std::string_view empty) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (weights[i] == 0) continue;
        if (!text.empty()) text += ',';
        text.append(names[i]).append("=").append(std::to_string(weights[i]));
    }
    return text.empty() ? std::string(empty) : text;
}

// low..high inclusive, drawn by hand from the engine: the standard distributions differ between
// libraries, and a seed must give the same draws wherever the simulator was built.
inline std::uint32_t UniformDraw(std::mt19937_64& random, std::uint32_t low, std::uint32_t high) {
    return low + static_cast<std::uint32_t>(random() % (std::uint64_t{high} - low + 1));
}

// The index drawn by weight; 0 when every weight is 0.
template <std::size_t N>
std::size_t WeightedDraw(std::mt19937_64& random, const Weights<N>& weights) {
    std::uint64_t total = 0;
    for (std::uint32_t w : weights) total += w;
    if (total == 0) return 0;
    std::uint64_t draw = random() % total;
    std::size_t index = 0;
    while (index + 1 < N && draw >= weights[index]) draw -= weights[index++];
    return index;
}

}  // namespace zelk::sim
