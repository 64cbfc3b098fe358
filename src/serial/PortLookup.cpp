#include "serial/PortLookup.h"

#include "serial/PortScan.h"

namespace zelk {

std::vector<ListedPort> ListedPorts(const std::vector<SystemPort>& system) {
    // The command-line tools' and the station's ports: up to COM256, past the box's COM60.
    PortScan scan(kMaxSystemComPort);
    std::vector<ListedPort> listed;
    const std::vector<std::string> entries = scan.ScanComPorts(system);
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const int number = scan.PortAt(static_cast<int>(position));
        listed.push_back({number, entries[position], scan.Ports().at(number)});
    }
    return listed;
}

std::string DeviceOfPort(const std::vector<ListedPort>& listed, int number) {
    for (const ListedPort& entry : listed)
        if (entry.number == number) return entry.port.device;
    return {};
}

}  // namespace zelk
