#pragma once

// One unit as the station's JSON object, the same for `--json` and for the records read back:
// station, operator, port, device, plan, plan_hash, mac, started, ended, verdict, reason,
// address and steps (docs/station.md lists every key).

#include <chrono>
#include <string>

#include "records/UnitRecord.h"

namespace zelk::station {

// `unit` as one line of JSON, without its line break. Text that is not valid UTF-8 (a module's
// bytes, an operator's name) is written with U+FFFD in place of the bad bytes, never refused.
std::string UnitJsonLine(const records::UnitRecord& unit);

// A moment as ISO 8601 in local time with its offset and milliseconds:
// "2024-05-02T14:03:07.250+02:00".
std::string IsoTime(std::chrono::system_clock::time_point time);

}  // namespace zelk::station
