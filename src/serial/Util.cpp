// The tool's one serial port: one SerialPort for the whole program. COM port n is the device
// that DeviceToOpen names for it.

#include "serial/Util.h"

#include <string>

#include "serial/DeviceToOpen.h"
#include "serial/OpenFailure.h"
#include "serial/PortScan.h"
#include "serial/SerialPort.h"

namespace zelk {
namespace {

SerialPort& ThePort() {
    static SerialPort port;
    return port;
}

// There is only ever one port: any port still open is closed first. COM n is resolved to its
// device before the device is touched, so a bad request costs nothing and leaves nothing behind;
// SerialPort::Open does the rest and says why it failed, for OpenFailureText.
bool OpenNumberedPort(int port, std::uint8_t baudIndex, std::uint8_t dataBitsIndex,
                      std::uint8_t stopBitsIndex, std::uint8_t parityIndex) {
    CloseComPort();

    const std::string device = port > 0 ? DeviceToOpen(port) : std::string();
    if (port <= 0) {
        RecordOpenFailure(port, device, kNoPortChosen);
        return false;
    }
    if (device.empty()) {
        RecordOpenFailure(port, device,
                          "this machine has no such port; check the cable, replug the adapter "
                          "and open the port list again");
        return false;
    }
    if (!ThePort().Open(device, baudIndex, dataBitsIndex, stopBitsIndex, parityIndex)) {
        RecordOpenFailure(port, device, ThePort().FailureReason());
        return false;
    }
    ClearOpenFailure();
    return true;
}

}  // namespace

bool OpenComPort(std::int8_t port, std::uint8_t baudIndex, std::uint8_t dataBitsIndex,
                 std::uint8_t stopBitsIndex, std::uint8_t parityIndex) {
    return OpenNumberedPort(port, baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
}

// The window's ports stop at COM60, which OpenComPort's byte holds; the command-line tools' go
// on to COM256.
bool OpenModulePort(int port) {
    if (port > kMaxSystemComPort) {
        CloseComPort();
        RecordOpenFailure(port, std::string(), "no such port");
        return false;
    }
    return OpenNumberedPort(port, kBaud115200Index, kDataBits8Index, kStopBits1Index,
                            kParityNoneIndex);
}

bool CloseComPort() {
    return ThePort().Close();
}

int ReadComPortWaiting(std::uint8_t* buffer, std::size_t count) {
    return ThePort().ReadWaiting(buffer, count);
}

int WriteComPort(const std::uint8_t* buffer, std::size_t count) {
    return ThePort().Write(buffer, count);
}

void WaitComPortInput(std::uint32_t milliseconds) {
    ThePort().WaitForInput(milliseconds);
}

}  // namespace zelk
