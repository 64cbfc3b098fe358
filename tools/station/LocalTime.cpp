#include "LocalTime.h"

#include <time.h>

namespace zelk::station {

LocalMoment LocalMomentOf(std::time_t seconds) {
    LocalMoment moment;
#ifdef _WIN32
    // Windows's tm has no offset: the local fields read as UTC, less the moment, give it.
    ::localtime_s(&moment.fields, &seconds);
    std::tm asUtc = moment.fields;
    const std::time_t shifted = ::_mkgmtime(&asUtc);
    if (shifted != static_cast<std::time_t>(-1))
        moment.offsetMinutes = static_cast<long>((shifted - seconds) / 60);
#else
    ::localtime_r(&seconds, &moment.fields);
    moment.offsetMinutes = moment.fields.tm_gmtoff / 60;
#endif
    return moment;
}

}  // namespace zelk::station
