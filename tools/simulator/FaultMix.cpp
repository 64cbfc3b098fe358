#include "FaultMix.h"

#include <charconv>

#include "protocol/Commands.h"
#include "protocol/Frame.h"

namespace zelk::sim {

namespace {

constexpr std::array<std::string_view, kMixFaultCount> kNames{
    "none", "silent",  "refuse",   "check-error", "bad-check",   "short",     "overlong",
    "cut",  "garbage", "trailing", "delay-below", "delay-above", "late-reply"};

// Garbage and trailing runs are this long at most.
constexpr std::uint32_t kMaxNoise = 8;
// An overlong reply carries this many data bytes at least: its frame no longer fits RxBuffer.
constexpr std::uint32_t kOverlongFrom = 124;

std::optional<MixFault> FaultNamed(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return static_cast<MixFault>(i);
    }
    return std::nullopt;
}

}  // namespace

std::string_view MixFaultName(MixFault fault) {
    return kNames[static_cast<std::size_t>(fault)];
}

bool FaultMix::Active() const {
    for (std::uint32_t w : weights) {
        if (w != 0) return true;
    }
    return false;
}

std::optional<FaultMix> ParseFaultMix(std::string_view text, std::string& error) {
    FaultMix mix;
    if (text == "all") {
        mix.weights.fill(1);
        return mix;
    }
    std::string known;
    for (std::string_view name : kNames) known += (known.empty() ? "" : ", ") + std::string(name);
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view pair = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const std::size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::optional<MixFault> fault = FaultNamed(name);
        if (!fault) {
            error = "unknown fault '" + std::string(name) + "' in the mix (" + known + ")";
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
            error += "': a fault's weight is NAME=N, N from 0 to 1000000";
            return std::nullopt;
        }
        mix.weights[static_cast<std::size_t>(*fault)] = weight;
    }
    if (!mix.Active()) {
        error = "the mix needs at least one fault with a weight above 0, e.g. none=9,silent=1";
        return std::nullopt;
    }
    return mix;
}

std::string DescribeFaultMix(const FaultMix& mix) {
    std::string text;
    for (std::size_t i = 0; i < kMixFaultCount; ++i) {
        if (mix.weights[i] == 0) continue;
        if (!text.empty()) text += ',';
        text.append(kNames[i]).append("=").append(std::to_string(mix.weights[i]));
    }
    return text.empty() ? "off" : text;
}

std::uint32_t ReplyTimeoutMs(std::uint8_t code) {
    for (const CommandInfo* command :
         {&kVersionCheck, &kLedTest, &kBicModeCheck, &kXByYCheck, &kEthernetSettingGet,
          &kEthernetDefault, &kMacAddressGet, &kEndOfTest}) {
        if (code == command->pcSideCode || code == PdpSideCode(command->pcSideCode)) {
            return command->timeoutMs;
        }
    }
    return kCommandTimeoutMs;
}

FaultPicker::FaultPicker(const FaultMix& mix, std::uint64_t seed) : mix_(mix), random_(seed) {
    for (std::uint32_t w : mix_.weights) total_ += w;
}

std::uint32_t FaultPicker::Uniform(std::uint32_t low, std::uint32_t high) {
    // Drawn by hand from the engine: the standard distributions differ between libraries, and a
    // seed must give the same frames wherever the simulator was built.
    return low + static_cast<std::uint32_t>(random_() % (std::uint64_t{high} - low + 1));
}

std::vector<std::uint8_t> FaultPicker::RandomBytes(std::size_t count, bool withoutStx) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes) {
        do {
            b = static_cast<std::uint8_t>(Uniform(0, 255));
        } while (withoutStx && b == kStx);
    }
    return bytes;
}

PickedFault FaultPicker::Pick(const Reply& reply, std::uint32_t busyMs, std::uint32_t timeoutMs) {
    PickedFault picked;
    std::uint32_t draw = total_ == 0 ? 0 : Uniform(0, total_ - 1);
    std::size_t index = 0;
    while (index + 1 < kMixFaultCount && draw >= mix_.weights[index]) draw -= mix_.weights[index++];
    picked.fault = static_cast<MixFault>(index);

    Faults& f = picked.faults;
    const std::size_t frameLength = reply.data.size() + kFrameOverhead;
    switch (picked.fault) {
        case MixFault::None:
            break;
        case MixFault::Silent:
            f.answer = FaultAnswer::Silent;
            break;
        case MixFault::Refuse:
            f.answer = FaultAnswer::Refuse;
            break;
        case MixFault::CheckError:
            f.answer = FaultAnswer::CheckError;
            break;
        case MixFault::BadCheck:
            f.badCheck = true;
            break;
        case MixFault::Short:
            f.shortReply = true;
            break;
        case MixFault::Overlong:
            picked.overlongData = Uniform(kOverlongFrom, 255);
            break;
        case MixFault::Cut:
            f.cutAfter = Uniform(0, static_cast<std::uint32_t>(frameLength) - 1);
            break;
        case MixFault::Garbage:
            // Without a start byte: garbage that holds one starts a false frame, a different fault.
            f.garbage = RandomBytes(Uniform(1, kMaxNoise), true);
            break;
        case MixFault::Trailing:
            f.trailing = RandomBytes(Uniform(1, kMaxNoise), false);
            break;
        case MixFault::DelayBelow: {
            // The whole wait, busy time included, ends at least the margin before the time-out.
            const std::uint32_t room =
                timeoutMs > busyMs + kDelayMarginMs ? timeoutMs - busyMs - kDelayMarginMs : 0;
            f.delayMs = Uniform(0, room);
            break;
        }
        case MixFault::DelayAbove: {
            const std::uint32_t late = timeoutMs + kDelayMarginMs + Uniform(0, kDelayMarginMs);
            f.delayMs = late > busyMs ? late - busyMs : 0;
            break;
        }
        case MixFault::LateReply: {
            // What a module's too-late answer to an earlier command looks like when it stands in
            // the line ahead of this reply: a whole frame with the code of another command of
            // the catalogue, either side of the chain. A refused command has no code of its own
            // in its reply, so then any command's code may come.
            const auto last = static_cast<std::uint32_t>(kCatalogueCodes.size() - 1);
            std::uint8_t code = 0;
            do {
                code = kCatalogueCodes[Uniform(0, last)];
                if (Uniform(0, 1) == 1) code = PdpSideCode(code);
            } while (!AnswersAnotherCommand(code, reply.code));
            f.garbage = BuildFrame(code, RandomBytes(Uniform(0, kMaxNoise), false));
            break;
        }
    }
    return picked;
}

}  // namespace zelk::sim
