#pragma once

// The port box's model: which COM numbers exist, the two-digit names the box shows, and the
// translation of a position in the (sorted) box into the port number chosen.

#include <array>
#include <map>
#include <string>
#include <vector>

#include "serial/PortDiscovery.h"

namespace zelk {

inline constexpr int kMaxComPort = 60;

class PortScan {
  public:
    // Marks every recognised name ("COM1" … "COM60", exactly) as present and skips the rest.
    // Returns the box entries, "COM01" … "COM60", in ascending order.
    std::vector<std::string> ScanComPorts(const std::vector<SystemPort>& ports);

    // The port number at `position` of the box, or 0 when no entry is selected (position < 0).
    int PortAt(int position);

    // Device paths of the present ports, by port number, for SetComPortDevices.
    std::map<int, std::string> Devices() const;
    // The present ports as discovery described them, by port number.
    const std::map<int, SystemPort>& Ports() const { return ports_; }

    std::array<int, 100> PortPresent{};
    std::array<int, 100> PresentPorts{};
    int PresentPortCount = 0;

  private:
    std::map<int, SystemPort> ports_;
};

// The number a name claims when it reads "COM" and a number without leading zero, of any size
// up to six digits ("COM61" claims 61); 0 for any other name.
int ClaimedComNumber(const std::string& name);

// The port number a system name stands for (1 … 60), or 0 when the name is not recognised.
int RecognisedComPort(const std::string& name);

// "COM" followed by the port number in two digits: 3 gives "COM03".
std::string TwoDigitPortName(int port);

}  // namespace zelk
