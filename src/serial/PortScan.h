#pragma once

// The port box's model: which COM numbers exist, the two-digit names the box shows, and the
// translation of a position in the (sorted) box into the port number chosen.

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "serial/PortDiscovery.h"

namespace zelk {

// The highest port the window's box lists.
inline constexpr int kMaxComPort = 60;
// The highest COM number Windows gives a port (a PC that has seen many USB adapters numbers
// them past 60): the command-line tools take all of them.
inline constexpr int kMaxSystemComPort = 256;

class PortScan {
  public:
    // A scan for the window's box (COM1 … COM60), or for the command-line tools' lists, up to
    // `highest` (at most kMaxSystemComPort).
    explicit PortScan(int highest = kMaxComPort)
        : highest_(std::clamp(highest, 0, kMaxSystemComPort)) {}

    // Marks every recognised name ("COM1" … "COM60" for the box, exactly) as present and skips
    // the rest. Returns the entries, "COM01" … "COM60" (then "COM61" …), in ascending order.
    std::vector<std::string> ScanComPorts(const std::vector<SystemPort>& ports);

    // The port number at `position` of the box, or 0 when no entry is selected (position < 0).
    int PortAt(int position);

    // Device paths of the present ports, by port number, for SetComPortDevices.
    std::map<int, std::string> Devices() const;
    // The present ports as discovery described them, by port number.
    const std::map<int, SystemPort>& Ports() const { return ports_; }

    std::array<int, kMaxSystemComPort + 1> PortPresent{};
    std::array<int, kMaxSystemComPort + 1> PresentPorts{};
    int PresentPortCount = 0;

  private:
    int highest_;
    std::map<int, SystemPort> ports_;
};

// The number a name claims when it reads "COM" and a number without leading zero, of any size
// up to six digits ("COM61" claims 61); 0 for any other name.
int ClaimedComNumber(const std::string& name);

// The port number a system name stands for (1 … 60), or 0 when the name is not recognised.
int RecognisedComPort(const std::string& name);

// The same for the command-line tools and port discovery: 1 … kMaxSystemComPort.
int RecognisedSystemComPort(const std::string& name);

// "COM" followed by the port number in two digits: 3 gives "COM03".
std::string TwoDigitPortName(int port);

}  // namespace zelk
