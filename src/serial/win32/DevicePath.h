#pragma once

// The device path of a COM port on Windows.

#include <string>

namespace zelk {

// "COM3" for ports 1 to 9; "\\.\COM12" from 10 on, the form CreateFileA needs for them.
std::string ComDevicePath(int port);

}  // namespace zelk
