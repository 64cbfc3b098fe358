#include "FaultMix.h"

#include "WeightedMix.h"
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
    const std::optional<Weights<kMixFaultCount>> weights =
        ParseWeights(text, kNames, "fault", error);
    if (!weights) return std::nullopt;
    FaultMix mix{*weights};
    if (!mix.Active()) {
        error = "the mix needs at least one fault with a weight above 0, e.g. none=9,silent=1";
        return std::nullopt;
    }
    return mix;
}

std::string DescribeFaultMix(const FaultMix& mix) {
    return DescribeWeights(mix.weights, kNames, "off");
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

FaultPicker::FaultPicker(const FaultMix& mix, std::uint64_t seed) : mix_(mix), random_(seed) {}

std::uint32_t FaultPicker::Uniform(std::uint32_t low, std::uint32_t high) {
    return UniformDraw(random_, low, high);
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
    picked.fault = static_cast<MixFault>(WeightedDraw(random_, mix_.weights));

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
