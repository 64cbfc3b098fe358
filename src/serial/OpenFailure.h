#pragma once

// How a backend records why an open failed, for OpenFailureText.

#include <string>

namespace zelk {

// Records "cannot open COM03 (/dev/ttyUSB0): <reason>"; without a device "cannot open COM03:
// <reason>", and without a port "cannot open a port: <reason>".
void RecordOpenFailure(int port, const std::string& device, const std::string& reason);

// Forgets the latest failure, after a successful open.
void ClearOpenFailure();

}  // namespace zelk
