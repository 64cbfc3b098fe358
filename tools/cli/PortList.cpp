#include "PortList.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

#include "serial/PortScan.h"

namespace zelk::cli {

std::vector<ListedPort> ListedPorts(const std::vector<SystemPort>& system) {
    PortScan scan;
    std::vector<ListedPort> listed;
    const std::vector<std::string> entries = scan.ScanComPorts(system);
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const int number = scan.PortAt(static_cast<int>(position));
        // The first port the system named so: the one whose device the scan kept.
        const auto port = std::find_if(system.begin(), system.end(), [&](const SystemPort& p) {
            return RecognisedComPort(p.name) == number;
        });
        listed.push_back({number, entries[position], *port});
    }
    return listed;
}

void PrintPorts(std::ostream& out, const std::vector<ListedPort>& ports, bool json) {
    for (const ListedPort& listed : ports) {
        if (json) {
            nlohmann::ordered_json line;
            line["port"] = listed.name;
            line["device"] = listed.port.device;
            out << line.dump() << '\n';
        } else {
            out << listed.name << "  " << listed.port.device << '\n';
        }
    }
    out.flush();
}

}  // namespace zelk::cli
