#include "netfields/OctetRule.h"

#include <algorithm>

#include "protocol/Frame.h"

namespace zelk {

bool OctetTextAllowed(std::string_view text) {
    if (text.size() > 3) return false;
    // Only digits: a letter, a blank or a point would still yield a number through DigitsToInt,
    // and that number would go to the module as an address octet.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return DigitsToInt(text) <= 255;
}

}  // namespace zelk
