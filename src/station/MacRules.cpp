/*
 * Screens module MACs held in the label's text form and normalises the prefixes a plan may demand.
 * CarriesPrefix compares plain text, so it relies on LabelMacPrefix having brought each prefix to
 * upper-case octets joined by ':'.
 */
#include "station/MacRules.h"

#include <algorithm>
#include <cctype>

namespace zelk::station {

std::string UnusableMacReason(std::string_view mac) {
    std::string why;
    if (mac == "00:00:00:00:00:00") {
        why = "all zeros";
    } else if (mac == "FF:FF:FF:FF:FF:FF") {
        why = "all FF";
    } else if (mac.size() >= 2 && std::isxdigit(static_cast<unsigned char>(mac[1])) &&
               (std::stoi(std::string(mac.substr(0, 2)), nullptr, 16) & 1) != 0) {
        // The I/G bit is the lowest bit of the first octet: "01" gives 1 & 1 = 1, "00" gives 0.
        // All FF has that bit set too, so it is tested earlier to get its own reason.
        why = "a group address";
    } else {
        return {};
    }
    return "the module has no usable MAC (" + std::string(mac) + ": " + why + ")";
}

std::optional<std::string> LabelMacPrefix(std::string_view text) {
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':' || c == '-') {
            // Separators only between whole octets.
            if (digits.empty() || digits.size() % 2 != 0 || i + 1 == text.size()) return {};
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Ten digits are five octets; twelve would be a whole MAC, which is refused as a prefix.
    if (digits.empty() || digits.size() % 2 != 0 || digits.size() > 10) return std::nullopt;
    std::string prefix;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (i > 0) prefix += ':';
        prefix += digits.substr(i, 2);
    }
    return prefix;
}

bool CarriesPrefix(std::string_view mac, const std::vector<std::string>& prefixes) {
    return prefixes.empty() ||
           std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return mac.starts_with(prefix); });
}

}  // namespace zelk::station
