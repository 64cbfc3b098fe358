// What every backend shares: the open the whole tool uses, the reason the latest open failed,
// and the one-byte read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "serial/OpenFailure.h"
#include "serial/PortScan.h"
#include "serial/Util.h"

namespace zelk {
namespace {

std::string& LatestFailure() {
    static std::string text;
    return text;
}

std::map<int, std::string>& FailureNames() {
    static std::map<int, std::string> names;
    return names;
}

}  // namespace

void SetOpenFailureNames(std::map<int, std::string> names) {
    FailureNames() = std::move(names);
}

std::string MidSentence(std::string systemText) {
    // Only a second capital marks an abbreviation: "A device ..." reads "a device ...".
    if (!systemText.empty() && systemText[0] >= 'A' && systemText[0] <= 'Z' &&
        (systemText.size() < 2 || systemText[1] < 'A' || systemText[1] > 'Z')) {
        systemText[0] = static_cast<char>(systemText[0] - 'A' + 'a');
    }
    return systemText;
}

void RecordOpenFailure(int port, const std::string& device, std::string_view reason) {
    std::string text = "cannot open ";
    if (const auto named = FailureNames().find(port); port > 0 && named != FailureNames().end()) {
        text += named->second;
    } else {
        text += port > 0 ? TwoDigitPortName(port) : std::string("a port");
        if (port > 0 && !device.empty()) {
            text += " (" + device + ")";
        }
    }
    LatestFailure() = text + ": " + std::string(reason);
}

void ClearOpenFailure() {
    LatestFailure().clear();
}

std::string OpenFailureText() {
    return LatestFailure();
}

// Callers ask for one byte; the count of bytes read is of no interest to them.
int ReadComPort(std::uint8_t* buffer, std::size_t count) {
    const int read = ReadComPortWaiting(buffer, count);
    return read > 0 ? 1 : read;
}

}  // namespace zelk
