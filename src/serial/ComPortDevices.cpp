// The table of device paths behind the COM port numbers: filled by port discovery, read by the
// open.

#include <map>
#include <string>
#include <utility>

#include "serial/Util.h"

namespace zelk {
namespace {

std::map<int, std::string>& DeviceTable() {
    static std::map<int, std::string> devices;
    return devices;
}

}  // namespace

void SetComPortDevices(std::map<int, std::string> devices) {
    DeviceTable() = std::move(devices);
}

std::string ComPortDevice(int port) {
    const auto& devices = DeviceTable();
    const auto found = devices.find(port);
    return found == devices.end() ? std::string() : found->second;
}

}  // namespace zelk
