#pragma once

// Which MACs can name a unit, and which prefixes a line's modules carry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::station {

// Why the MAC `mac` (as on a label, "00:1A:2B:3C:4D:FF") cannot name a unit: all zeros, all FF
// (a module whose MAC was never written), or a group address (I/G bit set), which no single
// module can own: "the module has no usable MAC (00:00:00:00:00:00: all zeros)". Empty when it
// can.
std::string UnusableMacReason(std::string_view mac);

// A prefix as a plan gives it, in the label's form: one to five octets with ':' or '-' between
// them, or their hex digits in a row ("00:1A:2B", "00-1a-2b", "001A2B" give "00:1A:2B"); none
// when it is not one.
std::optional<std::string> LabelMacPrefix(std::string_view text);

// Whether `mac` begins with one of `prefixes` (each in the label's form); true when there are
// none.
bool CarriesPrefix(std::string_view mac, const std::vector<std::string>& prefixes);

}  // namespace zelk::station
