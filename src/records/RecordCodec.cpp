/*
 * Turns the parts of a unit's record into the plain values a table column holds, and back again.
 * The encoders and decoders come in pairs, so a change to one side must keep rows already stored
 * readable by the other. Decoders give an empty result for text that is not the JSON shape they
 * expect. The rest reads facts out of a record's steps, parses typed addresses and words the
 * refusals of a bad pool or a newer store. Nothing here keeps state between calls.
 */
#include "records/RecordCodec.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace zelk::records {
namespace {

// The most addresses one pool may hold: the store keeps a row for each.
constexpr std::uint32_t kMaxPoolSize = 65536;

}  // namespace

using Json = nlohmann::ordered_json;

// Anything finer than a microsecond is cut off, so 1,500 ns is stored as 1 and a time read back
// may differ slightly from the one written.
std::int64_t ToMicros(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

std::chrono::system_clock::time_point FromMicros(std::int64_t micros) {
    return std::chrono::system_clock::time_point{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds{micros})};
}

std::uint32_t AddressNumber(const Octets& octets) {
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
           (std::uint32_t{octets[2]} << 8) | std::uint32_t{octets[3]};
}

Octets AddressOctets(std::uint32_t number) {
    return {static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
            static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

std::string EncodeFields(const std::vector<std::pair<std::string, std::string>>& fields) {
    Json object = Json::object();
    // The ordered JSON type keeps the fields in the order given. A repeated name keeps its first
    // place but takes the last value.
    for (const auto& [name, value] : fields) object[name] = value;
    return object.dump();
}

std::vector<std::pair<std::string, std::string>> DecodeFields(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> fields;
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object and so yields no fields.
    const Json object = Json::parse(text, nullptr, false);
    if (!object.is_object()) return fields;
    for (const auto& [name, value] : object.items()) {
        if (value.is_string()) fields.emplace_back(name, value.get<std::string>());
    }
    return fields;
}

std::string EncodeExpected(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& expected) {
    Json object = Json::object();
    for (const auto& [name, values] : expected) object[name] = values;
    return object.dump();
}

std::vector<std::pair<std::string, std::vector<std::string>>> DecodeExpected(
    std::string_view text) {
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    const Json object = Json::parse(text, nullptr, false);
    if (!object.is_object()) return expected;
    for (const auto& [name, values] : object.items()) {
        if (values.is_array()) expected.emplace_back(name, values.get<std::vector<std::string>>());
    }
    return expected;
}

std::string EncodeList(const std::vector<std::string>& items) {
    return Json(items).dump();
}

std::vector<std::string> DecodeList(std::string_view text) {
    const Json array = Json::parse(text, nullptr, false);
    if (!array.is_array()) return {};
    return array.get<std::vector<std::string>>();
}

std::optional<Verdict> VerdictFromWord(std::string_view word) {
    // Matching against VerdictWord keeps reading and writing on the same words. A verdict added to
    // the enum must be listed here too, or its stored rows read back as none.
    for (const Verdict verdict : {Verdict::Pass, Verdict::Fail, Verdict::Aborted}) {
        if (VerdictWord(verdict) == word) return verdict;
    }
    return std::nullopt;
}

std::optional<std::string> FailedStepOf(const UnitRecord& unit) {
    // The first step that carries a reason wins; the unit's own verdict is not consulted.
    for (const StepRecord& step : unit.steps) {
        if (step.reason) return step.command;
    }
    return std::nullopt;
}

std::optional<std::string> FirmwareOf(const UnitRecord& unit) {
    for (const StepRecord& step : unit.steps) {
        for (const auto& [name, value] : step.fields) {
            // Steps are searched by field name, not by command, and the first "version" found is
            // taken.
            if (name == "version") return value;
        }
    }
    return std::nullopt;
}

std::optional<Octets> ParseDottedQuad(std::string_view text) {
    Octets octets{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            if (at == end || *at != '.') return std::nullopt;
            ++at;
        }
        unsigned value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        // An empty part such as the one in "10..0.1" fails in from_chars, which also takes no sign
        // or leading space; 256 parses but is over the octet's range.
        if (error != std::errc{} || next == at || value > 255) return std::nullopt;
        octets[i] = static_cast<std::uint8_t>(value);
        at = next;
    }
    // Text left after the fourth number, as in "10.0.0.1.5", makes the whole address invalid.
    if (at != end) return std::nullopt;
    return octets;
}

std::string PoolRangeProblem(const AddressPool& pool) {
    const std::uint32_t first = AddressNumber(pool.first);
    const std::uint32_t last = AddressNumber(pool.last);
    if (first <= last && last - first < kMaxPoolSize) return {};
    return "the pool " + DottedQuad(pool.first) + "-" + DottedQuad(pool.last) +
           " is not one range of at most " + std::to_string(kMaxPoolSize) + " addresses";
}

std::string NewerSchemaMessage(const std::string& location, int version) {
    return location + " was written by a newer version of this program (records schema " +
           std::to_string(version) + "; this one reads up to " + std::to_string(kSchemaVersion) +
           "); it is left as it is";
}

}  // namespace zelk::records
