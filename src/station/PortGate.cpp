/*
 * Forwards port calls only while Live() holds, asked anew at each call, so a closed gate or a stop
 * takes effect at the next call, not within one.
 */
#include "station/PortGate.h"

namespace zelk::station {

int PortGate::Read(std::uint8_t* buffer, std::size_t count) {
    return Live() ? port_.Read(buffer, count) : -3;
}

int PortGate::ReadWaiting(std::uint8_t* buffer, std::size_t count) {
    return Live() ? port_.ReadWaiting(buffer, count) : -3;
}

int PortGate::Write(const std::uint8_t* buffer, std::size_t count) {
    return Live() ? port_.Write(buffer, count) : -3;
}

void PortGate::WaitForInput(std::uint32_t milliseconds) {
    if (Live()) port_.WaitForInput(milliseconds);
}

}  // namespace zelk::station
