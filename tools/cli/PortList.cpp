/*
 * Turns the list of ports into terminal output, or picks one entry from it. PrintPorts walks the
 * entries in the order given and writes each as JSON through JsonOf or as text with Label, and
 * both forms ask OnUsb whether there are adapter details to show. FindListedPort returns a pointer
 * into the caller's vector, so that vector must outlive the result and stay unchanged.
 */
#include "PortList.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

#include "serial/PortScan.h"

namespace zelk::cli {
namespace {

using Json = nlohmann::ordered_json;

// One filled string is enough: an adapter that gives just a serial still counts.
bool OnUsb(const UsbDetails& usb) {
    return !usb.maker.empty() || !usb.product.empty() || !usb.serial.empty();
}

// "FTDI FT232R USB UART, serial A50285BI": what the adapter's label says.
std::string Label(const UsbDetails& usb) {
    // A separator is added only when something stands before it: without a maker, "UART" and "A5"
    // give "UART, serial A5"; a serial alone gives "serial A5".
    std::string text = usb.maker;
    if (!usb.product.empty()) text += (text.empty() ? "" : " ") + usb.product;
    if (!usb.serial.empty()) text += (text.empty() ? "serial " : ", serial ") + usb.serial;
    return text;
}

// The ordered JSON type keeps the keys in the order they are assigned here.
Json JsonOf(const ListedPort& listed) {
    const SystemPort& port = listed.port;
    Json line;
    line["port"] = listed.name;
    line["device"] = port.device;
    line["resolved"] = port.resolved;
    line["accessible"] = port.accessible;
    line["usb"] = OnUsb(port.usb) ? Json{{"maker", port.usb.maker},
                                         {"product", port.usb.product},
                                         {"serial", port.usb.serial}}
                                  : Json(nullptr);
    return line;
}

}  // namespace

void PrintPorts(std::ostream& out, const std::vector<ListedPort>& ports, bool json) {
    for (const ListedPort& listed : ports) {
        if (json) {
            // Paths are bytes, not always UTF-8: what is not UTF-8 becomes U+FFFD rather than
            // an exception that ends the program.
            out << JsonOf(listed).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
            continue;
        }
        const SystemPort& port = listed.port;
        out << listed.name << "  " << port.device;
        // The arrow is left out when resolving the path gave nothing new.
        if (!port.resolved.empty() && port.resolved != port.device) out << " -> " << port.resolved;
        if (OnUsb(port.usb)) out << "  " << Label(port.usb);
        if (!port.accessible) out << "  (no read and write access for this account)";
        out << '\n';
    }
    out.flush();
}

const ListedPort* FindListedPort(const std::vector<ListedPort>& listed, int number,
                                 const std::string& portName, std::ostream& err) {
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&](const ListedPort& p) { return p.number == number; });
    if (found != listed.end()) return &*found;
    err << "zelk-qrt-cli: " << portName
        << " is not a port of this machine ('zelk-qrt-cli list' shows them)\n";
    return nullptr;
}

}  // namespace zelk::cli
