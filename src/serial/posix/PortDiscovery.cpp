// Port discovery on Linux: the user's COM links first, then the serial devices the kernel lists
// under /sys/class/tty, numbered COM1 upward the way Windows-compatibility layers number them.

#include "serial/PortDiscovery.h"
#include "serial/PortScan.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace zelk {
namespace {

namespace fs = std::filesystem;

int OpenProbe(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// A character device that is a terminal. Asking needs an open; EBUSY means a terminal that
// another program holds exclusively, which is still a port worth listing.
bool IsTerminalDevice(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const int fd = OpenProbe(path);
    if (fd < 0) {
        return errno == EBUSY;
    }
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

// The 8250 driver registers a ttyS device for every possible port, fitted or not; only a UART
// of known type is real. An open that fails hides the port.
bool AskUartKnown(const std::string& device) {
    const int fd = OpenProbe(device);
    if (fd < 0) {
        return false;
    }
    serial_struct info{};
    const bool known = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return known;
}

// The resolved path, or the path itself when it does not resolve.
std::string Resolved(const fs::path& path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return error ? path.string() : resolved.string();
}

std::vector<std::string> SortedEntryNames(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<SystemPort> UserLinks(const std::string& directory) {
    std::vector<SystemPort> ports;
    if (directory.empty()) {
        return ports;
    }
    for (const std::string& name : SortedEntryNames(directory)) {
        std::error_code error;
        const fs::path device = fs::canonical(fs::path(directory) / name, error);
        if (!error && IsTerminalDevice(device.string())) {
            ports.push_back(SystemPort{name, device.string()});
        }
    }
    return ports;
}

// A kernel tty name split for ordering: ttyS*, ttyUSB*, ttyACM*, then every other driver,
// each by its name's stem and then by number (ttyS10 after ttyS2).
struct KernelPort {
    int group;
    std::string stem;
    unsigned long long number;
    std::string name;

    explicit KernelPort(std::string ttyName) : name(std::move(ttyName)) {
        std::size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
            --digits;
        }
        stem = name.substr(0, digits);
        number = 0;
        for (std::size_t i = digits; i < name.size(); ++i) {
            number = std::min(number * 10 + static_cast<unsigned>(name[i] - '0'), 1ULL << 60);
        }
        group = stem == "ttyS" ? 0 : stem == "ttyUSB" ? 1 : stem == "ttyACM" ? 2 : 3;
    }

    bool operator<(const KernelPort& other) const {
        return std::tie(group, stem, number, name) <
               std::tie(other.group, other.stem, other.number, other.name);
    }
};

// A tty with hardware behind it: a device link, not virtual, and for the 8250 driver a UART
// of known type.
bool HasHardware(const fs::path& entry, const std::string& device, const DiscoveryRoots& roots) {
    std::error_code error;
    if (!fs::exists(entry / "device", error) ||
        Resolved(entry).find("/devices/virtual/") != std::string::npos) {
        return false;
    }
    const fs::path driver = fs::canonical(entry / "device" / "driver", error);
    if (!error && driver.filename() == "serial8250") {
        return roots.uartKnown ? roots.uartKnown(device) : AskUartKnown(device);
    }
    return true;
}

}  // namespace

DiscoveryRoots SystemDiscoveryRoots() {
    DiscoveryRoots roots;
    if (const char* links = std::getenv("ZELK_QRT_PORTS"); links != nullptr) {
        roots.linkDirectory = links;
    }
    return roots;
}

std::vector<SystemPort> ListSystemPorts(const DiscoveryRoots& roots) {
    std::vector<SystemPort> ports = UserLinks(roots.linkDirectory);

    std::set<int> taken;
    std::set<std::string> linkedDevices;
    for (const SystemPort& port : ports) {
        taken.insert(ClaimedComNumber(port.name));
        linkedDevices.insert(port.device);
    }

    std::vector<KernelPort> kernelPorts;
    for (std::string& name : SortedEntryNames(roots.sysClassTty)) {
        kernelPorts.emplace_back(std::move(name));
    }
    std::sort(kernelPorts.begin(), kernelPorts.end());

    int next = 1;
    for (const KernelPort& kernelPort : kernelPorts) {
        const std::string device = roots.dev + "/" + kernelPort.name;
        if (linkedDevices.count(Resolved(device)) != 0 ||
            !HasHardware(fs::path(roots.sysClassTty) / kernelPort.name, device, roots)) {
            continue;
        }
        while (taken.count(next) != 0) {
            ++next;
        }
        taken.insert(next);
        ports.push_back(SystemPort{"COM" + std::to_string(next), device});
    }
    return ports;
}

}  // namespace zelk
