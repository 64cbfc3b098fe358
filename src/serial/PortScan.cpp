// The port box's model: recognised COM names, their two-digit box names and box positions.

#include "serial/PortScan.h"

#include <string>
#include <vector>

namespace zelk {

int ClaimedComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 9 || name.compare(0, 3, "COM") != 0 || name[3] == '0') {
        return 0;
    }
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

int RecognisedComPort(const std::string& name) {
    // Exactly "COM1" … "COM60": upper case, one or two digits, no leading zero.
    const int port = ClaimedComNumber(name);
    return port <= kMaxComPort ? port : 0;
}

int RecognisedSystemComPort(const std::string& name) {
    const int port = ClaimedComNumber(name);
    return port <= kMaxSystemComPort ? port : 0;
}

std::string TwoDigitPortName(int port) {
    std::string digits = std::to_string(port);
    if (digits.size() < 2) {
        digits.insert(digits.begin(), '0');
    }
    return "COM" + digits;
}

std::vector<std::string> PortScan::ScanComPorts(const std::vector<SystemPort>& ports) {
    PortPresent.fill(0);
    ports_.clear();
    for (const SystemPort& port : ports) {
        // An unrecognised name is skipped, not the end of the scan: ending there would hide
        // every port listed after it. A name seen twice keeps its first device, so the box
        // and PresentPorts never disagree about positions.
        const int number = RecognisedSystemComPort(port.name);
        if (number == 0 || number > highest_ || PortPresent[number] != 0) {
            continue;
        }
        PortPresent[number] = 1;
        ports_[number] = port;
    }
    std::vector<std::string> entries;
    for (int number = 1; number <= highest_; ++number) {
        if (PortPresent[number] != 0) {
            entries.push_back(TwoDigitPortName(number));
        }
    }
    return entries;
}

std::map<int, std::string> PortScan::Devices() const {
    std::map<int, std::string> devices;
    for (const auto& [number, port] : ports_) devices.emplace(number, port.device);
    return devices;
}

int PortScan::PortAt(int position) {
    PresentPorts.fill(0);
    PresentPortCount = 0;
    for (int number = 1; number <= highest_; ++number) {
        if (PortPresent[number] == 1) {
            PresentPorts[PresentPortCount++] = number;
        }
    }
    if (position < 0 || position >= PresentPortCount) {
        return 0;
    }
    return PresentPorts[position];
}

}  // namespace zelk
