#pragma once

// A moment in the station's local time, with the offset from UTC that held at that moment (not
// now): a record from before a change to summer time keeps its winter offset.

#include <ctime>

namespace zelk::station {

struct LocalMoment {
    std::tm fields{};
    long offsetMinutes = 0;  // east of UTC
};

LocalMoment LocalMomentOf(std::time_t seconds);

}  // namespace zelk::station
