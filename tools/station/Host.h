#pragma once

// What the station asks of the machine it runs on: its name and its user for the records, and
// whether standard output is a terminal the live table can be drawn on.

#include <string>

namespace zelk::station {

// The machine's name ("station" when it has none to give): the default --station.
std::string HostName();

// Who is logged in ("unknown" when nobody can be named): the default --operator.
std::string UserName();

// Whether standard output is a terminal that takes the live table's escape codes. On Windows the
// console is first asked to take them (VT processing, Windows 10 on); a console that cannot, a
// file or a pipe gets plain lines instead.
bool StandardOutputTakesLiveTable();

}  // namespace zelk::station
