#pragma once

// How the tool's one port (Util.h) finds the device behind a COM port number: the one thing
// about it that differs between the backends.

#include <string>

namespace zelk {

// The device COM `port` (1 and up) is opened as: the one port discovery named for it
// (ComPortDevice), else whatever name the system itself gives that port. Empty when this machine
// has no such port.
std::string DeviceToOpen(int port);

}  // namespace zelk
