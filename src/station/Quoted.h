#pragma once

// A value as the station's reasons and plan errors show it: between double quotes.

#include <string>
#include <string_view>

namespace zelk::station {

inline std::string Quoted(std::string_view text) {
    // Appended, not "\"" + std::string(text): GCC 12 at -O3 warns (-Wrestrict) on that.
    std::string quoted(1, '"');
    quoted += text;
    quoted += '"';
    return quoted;
}

}  // namespace zelk::station
