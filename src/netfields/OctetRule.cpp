#include "netfields/OctetRule.h"

#include <algorithm>
#include <vector>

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

std::string CheckDottedAddress(std::string_view text, std::string* octets) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return "four octets are needed, separated by points";
    for (std::size_t octet = 0; octet < parts.size(); ++octet) {
        // The octet rule of the window's address fields; an octet may not be left out.
        if (parts[octet].empty() || !OctetTextAllowed(parts[octet]))
            return "octet " + std::to_string(octet + 1) + " '" + std::string(parts[octet]) +
                   "' is not a number from 0 to 255";
        octets[octet] = std::string(parts[octet]);
    }
    return {};
}

}  // namespace zelk
