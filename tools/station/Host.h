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

// While it lives, the console's QuickEdit selection is off (Windows; nothing elsewhere): a click
// in the console would start a selection, and while one lasts Windows holds the program's
// output, so the live table would stand still while the fixtures go on testing. The console's
// mode comes back at the end.
class QuickEditOff {
  public:
    QuickEditOff();
    ~QuickEditOff();
    QuickEditOff(const QuickEditOff&) = delete;
    QuickEditOff& operator=(const QuickEditOff&) = delete;

  private:
    unsigned long saved_ = 0;
    bool changed_ = false;
};

}  // namespace zelk::station
