#pragma once

// The octet rule of the twenty address fields: what text may stand in one octet of an address.

#include <string>
#include <string_view>

namespace zelk {

// The text the operator refuses to keep is answered with this, and the field is emptied.
inline constexpr std::string_view kOctetRefusal = "It's wrong";

// The text of one octet field as a number: a text of one to three characters gives each
// character's code (taken as signed 8-bit) less 48, weighted 100/10/1; any other length gives 0.
int DigitsToInt(std::string_view text);

// True when `text` may stay in an octet field: empty (it counts as 0), or one to three decimal
// digits whose value is at most 255. Anything else would put a wrong octet on the module.
bool OctetTextAllowed(std::string_view text);

// Checks a dotted address ("192.168.0.10") by the octet rule, no octet left out, and puts its four
// octet texts into `octets`. Returns the empty text when it is good, else why not, naming the
// octet.
std::string CheckDottedAddress(std::string_view text, std::string* octets);

}  // namespace zelk
