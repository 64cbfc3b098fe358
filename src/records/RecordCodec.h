#pragma once

// How a record's parts are kept in a table, alike for both engines: times as microseconds since
// 1970 (UTC), addresses as their 32-bit number, a step's values and frames as JSON text.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/RecordArchive.h"
#include "records/UnitRecord.h"

namespace zelk::records {

// The version of the tables this program reads and writes; a store of a higher one is refused.
inline constexpr int kSchemaVersion = 3;

std::int64_t ToMicros(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point FromMicros(std::int64_t micros);

std::uint32_t AddressNumber(const Octets& octets);
Octets AddressOctets(std::uint32_t number);

// A step's decoded values, expected values and dropped frames as JSON text, and back.
std::string EncodeFields(const std::vector<std::pair<std::string, std::string>>& fields);
std::vector<std::pair<std::string, std::string>> DecodeFields(std::string_view text);
std::string EncodeExpected(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& expected);
std::vector<std::pair<std::string, std::vector<std::string>>> DecodeExpected(std::string_view text);
std::string EncodeList(const std::vector<std::string>& items);
std::vector<std::string> DecodeList(std::string_view text);

// "pass", "fail", "aborted" back to a verdict; none for any other word.
std::optional<Verdict> VerdictFromWord(std::string_view word);

// The command of the step that failed the unit, if one did.
std::optional<std::string> FailedStepOf(const UnitRecord& unit);

// The firmware version the unit's version step read, if it ran.
std::optional<std::string> FirmwareOf(const UnitRecord& unit);

// "192.168.10.100" back to its octets; none when it is not a dotted quad.
std::optional<Octets> ParseDottedQuad(std::string_view text);

// Why no address can be handed out from `pool`: it is not one range the store keeps a row for
// each address of. Empty when it is.
std::string PoolRangeProblem(const AddressPool& pool);

// The refusal of a store at `location` whose tables a newer program wrote.
std::string NewerSchemaMessage(const std::string& location, int version);

}  // namespace zelk::records
