#pragma once

// What a port's entry in a port list says when the pointer rests on it.

#include <QString>

#include "serial/PortDiscovery.h"

namespace zelk::app {

// "COM03 = /dev/ttyUSB0", then the link it is reached through, what a USB adapter says about
// itself, and a warning when this account may not use the device.
QString PortToolTip(const QString& name, const SystemPort& port);

}  // namespace zelk::app
