/*
 * Each call goes straight to the serial port functions of serial/Util.h and hands back what they
 * return; the object keeps no state of its own.
 */
#include "protocol/PortIo.h"

#include "serial/Util.h"

namespace zelk {

int ComPortIo::Read(std::uint8_t* buffer, std::size_t count) {
    return ReadComPort(buffer, count);
}

int ComPortIo::ReadWaiting(std::uint8_t* buffer, std::size_t count) {
    return ReadComPortWaiting(buffer, count);
}

int ComPortIo::Write(const std::uint8_t* buffer, std::size_t count) {
    return WriteComPort(buffer, count);
}

void ComPortIo::WaitForInput(std::uint32_t milliseconds) {
    WaitComPortInput(milliseconds);
}

}  // namespace zelk
