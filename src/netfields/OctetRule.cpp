#include "netfields/OctetRule.h"

#include <algorithm>

namespace zelk {

int DigitsToInt(std::string_view text) {
    // Characters are deliberately not checked: each contributes its code less 48, the code
    // taken as signed 8-bit, exactly as the module's tooling always computed it.
    auto digit = [&](std::size_t i) {
        return static_cast<int>(static_cast<signed char>(text[i])) - 48;
    };
    switch (text.size()) {
        case 1:
            return digit(0);
        case 2:
            return digit(0) * 10 + digit(1);
        case 3:
            return digit(0) * 100 + digit(1) * 10 + digit(2);
        default:
            return 0;
    }
}

bool OctetTextAllowed(std::string_view text) {
    if (text.size() > 3) return false;
    // Only digits: a letter, a blank or a point would still yield a number through DigitsToInt,
    // and that number would go to the module as an address octet.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return DigitsToInt(text) <= 255;
}

}  // namespace zelk
