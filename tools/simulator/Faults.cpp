/*
 * Turns fault words into a Faults value and back, and bends a reply into the bytes that value
 * calls for. ApplyFault changes one setting per call on a value the caller keeps, so several calls
 * build up a combination. ShapeReply reads that value for each reply; silence, hang-up and delay
 * leave no trace in its bytes, as ModuleSimulator acts on those itself.
 */
#include "Faults.h"

#include <cctype>
#include <charconv>

#include "protocol/Frame.h"

namespace zelk::sim {

namespace {

// Carriage returns and line feeds are stripped at the end only, where a line read whole carries
// them.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The digits must fill the whole text: "4" passes, while "4x", "-4", an empty text and anything
// above 4294967295 give nothing.
std::optional<std::uint32_t> ParseCount(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string Compact(const std::vector<std::uint8_t>& bytes) {
    std::string text = HexBytes(bytes);
    std::erase(text, ' ');
    return text;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
    std::string digits;
    for (char c : text) {
        // Blanks go before the digits are paired, so even "F F0 0" reads as FF 00.
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, bytes[i], 16);
    }
    return bytes;
}

std::vector<std::uint8_t> ShapeReply(const Faults& faults, const Reply& reply) {
    std::uint8_t code = reply.code;
    std::vector<std::uint8_t> data = reply.data;
    if (faults.answer == FaultAnswer::Refuse) code = kRefusedCode;
    if (faults.answer == FaultAnswer::CheckError) code = kCheckErrorCode;
    // Both error answers go out without data, so a short fault has nothing left to drop from them.
    if (faults.answer == FaultAnswer::Refuse || faults.answer == FaultAnswer::CheckError) {
        data.clear();
    }
    // Shortened before framing, so the check byte is worked out over the remaining data and still
    // matches.
    if (faults.shortReply && !data.empty()) data.pop_back();

    std::vector<std::uint8_t> frame = BuildFrame(code, data);
    // The check byte stands just before the end byte. With all its bits flipped it can never be
    // right: in the refusal 02 15 00 17 03, the 17 becomes E8.
    if (faults.badCheck) frame[frame.size() - 2] ^= 0xFF;

    std::vector<std::uint8_t> bytes = faults.garbage;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.insert(bytes.end(), faults.trailing.begin(), faults.trailing.end());
    // The cut counts from the first garbage byte, not from the frame: garbage FF00, a refusal and
    // cut 4 send FF 00 02 15. Cut 0 sends nothing; a cut at or past the end changes nothing.
    if (faults.cutAfter && *faults.cutAfter < bytes.size()) bytes.resize(*faults.cutAfter);
    return bytes;
}

// Each failure returns before faults is written, so a word not understood leaves the earlier
// faults in force.
bool ApplyFault(Faults& faults, std::string_view words, std::string& error) {
    words = Trim(words);
    const auto split = words.find_first_of(" =");
    const std::string_view word = words.substr(0, split);
    const std::string_view arg =
        split == std::string_view::npos ? "" : Trim(words.substr(split + 1));
    auto noArgument = [&] {
        if (!arg.empty()) error = "fault " + std::string(word) + " takes no value";
        return arg.empty();
    };
    auto answer = [&](FaultAnswer a) {
        if (!noArgument()) return false;
        faults.answer = a;
        return true;
    };
    auto flag = [&](bool& which) {
        if (!noArgument()) return false;
        which = true;
        return true;
    };

    if (word == "none") {
        if (!noArgument()) return false;
        // No other word switches a flag off or brings the answer back to Normal.
        faults = Faults{};
        return true;
    }
    if (word == "silent") return answer(FaultAnswer::Silent);
    if (word == "refuse") return answer(FaultAnswer::Refuse);
    if (word == "check-error") return answer(FaultAnswer::CheckError);
    if (word == "hangup") return answer(FaultAnswer::HangUp);
    if (word == "bad-check") return flag(faults.badCheck);
    if (word == "short") return flag(faults.shortReply);
    if (word == "cut" || word == "delay") {
        const std::optional<std::uint32_t> n = ParseCount(arg);
        if (!n) {
            error = "fault " + std::string(word) + " needs a number, e.g. fault " +
                    std::string(word) + (word == "cut" ? " 4" : " 1500");
            return false;
        }
        // Cut 0 is kept as a real cut, since cutAfter is optional, whereas delay 0 is the same as
        // no delay.
        if (word == "cut") faults.cutAfter = *n;
        if (word == "delay") faults.delayMs = *n;
        return true;
    }
    if (word == "garbage" || word == "trailing") {
        const auto bytes = ParseHex(arg);
        if (!bytes) {
            error = "fault " + std::string(word) + " needs hexadecimal bytes, e.g. fault " +
                    std::string(word) + " FF00";
            return false;
        }
        (word == "garbage" ? faults.garbage : faults.trailing) = *bytes;
        return true;
    }
    error = "unknown fault '" + std::string(word) +
            "' (none, silent, refuse, check-error, bad-check, cut N, garbage HEX, trailing HEX, "
            "short, delay MS, hangup)";
    return false;
}

std::string DescribeFaults(const Faults& faults) {
    std::string text;
    // Gives lists such as "silent, cut 4"; ApplyFault takes each part by itself, not the joined
    // text.
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    switch (faults.answer) {
        case FaultAnswer::Normal:
            break;
        case FaultAnswer::Silent:
            add("silent");
            break;
        case FaultAnswer::Refuse:
            add("refuse");
            break;
        case FaultAnswer::CheckError:
            add("check-error");
            break;
        case FaultAnswer::HangUp:
            add("hangup");
            break;
    }
    if (faults.badCheck) add("bad-check");
    if (faults.shortReply) add("short");
    if (faults.cutAfter) add("cut " + std::to_string(*faults.cutAfter));
    if (!faults.garbage.empty()) add("garbage " + Compact(faults.garbage));
    if (!faults.trailing.empty()) add("trailing " + Compact(faults.trailing));
    if (faults.delayMs != 0) add("delay " + std::to_string(faults.delayMs));
    return text.empty() ? "none" : text;
}

}  // namespace zelk::sim
