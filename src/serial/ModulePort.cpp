// The open the whole tool uses, and the reason the latest open failed.

#include <cstdint>
#include <limits>
#include <string>

#include "serial/OpenFailure.h"
#include "serial/PortScan.h"
#include "serial/Util.h"

namespace zelk {
namespace {

std::string& LatestFailure() {
    static std::string text;
    return text;
}

}  // namespace

void RecordOpenFailure(int port, const std::string& device, const std::string& reason) {
    std::string text = "cannot open ";
    text += port > 0 ? TwoDigitPortName(port) : std::string("a port");
    if (port > 0 && !device.empty()) {
        text += " (" + device + ")";
    }
    LatestFailure() = text + ": " + reason;
}

void ClearOpenFailure() {
    LatestFailure().clear();
}

std::string OpenFailureText() {
    return LatestFailure();
}

bool OpenModulePort(int port) {
    if (port > std::numeric_limits<std::int8_t>::max()) {
        CloseComPort();
        RecordOpenFailure(port, std::string(), "no such port");
        return false;
    }
    return OpenComPort(static_cast<std::int8_t>(port < 0 ? 0 : port), kBaud115200Index,
                       kDataBits8Index, kStopBits1Index, kParityNoneIndex);
}

}  // namespace zelk
