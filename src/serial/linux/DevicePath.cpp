// A COM port number means nothing to Linux: only port discovery can tie it to a device.

#include "serial/DeviceToOpen.h"
#include "serial/Util.h"

namespace zelk {

std::string DeviceToOpen(int port) {
    return ComPortDevice(port);
}

}  // namespace zelk
