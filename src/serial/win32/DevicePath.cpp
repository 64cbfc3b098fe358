// COM port n is a device of its own name on Windows, whether or not port discovery listed it.

#include "serial/win32/DevicePath.h"

#include <string>

#include "serial/DeviceToOpen.h"
#include "serial/Util.h"

namespace zelk {

std::string ComDevicePath(int port) {
    const std::string name = "COM" + std::to_string(port);
    return port <= 9 ? name : "\\\\.\\" + name;
}

// A port discovery has not listed (one that came after the listing, or the registry's list
// left out) is still tried by its name; the system then says whether it is there.
std::string DeviceToOpen(int port) {
    const std::string named = ComPortDevice(port);
    return named.empty() ? ComDevicePath(port) : named;
}

}  // namespace zelk
