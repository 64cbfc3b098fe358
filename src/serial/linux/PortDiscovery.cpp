// Port discovery on Linux: the user's COM links first, then the serial devices the kernel lists
// under /sys/class/tty, numbered COM1 upward the way Windows-compatibility layers number them.
// Everything is decided from names, stat() and sysfs; no device is ever opened here.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "serial/PortDiscovery.h"
#include "serial/PortScan.h"
#include "serial/linux/SysfsDiscovery.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// Unix98 pseudo-terminal slaves (/dev/pts/N) have these majors and no sysfs entry; a link to
// one is how a simulated module or a network serial server offers a port.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

// The resolved path, or the path itself when it does not resolve.
std::string Resolved(const fs::path& path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return error ? path.string() : resolved.string();
}

// The first line of a sysfs attribute, or the empty text when it cannot be read.
std::string ReadAttribute(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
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

bool IsVirtual(const fs::path& sysfsEntry) {
    return Resolved(sysfsEntry).find("/devices/virtual/") != std::string::npos;
}

// A serial-core port (8250 and friends) has a "type" attribute; 0 is PORT_UNKNOWN, a slot the
// driver registered with no UART fitted. This holds on every kernel, whichever bus the port's
// parent sits on (serial-base since 6.5, the platform device before).
bool UartFitted(const fs::path& sysfsEntry) {
    std::error_code error;
    if (!fs::exists(sysfsEntry / "type", error)) {
        return true;
    }
    return ReadAttribute(sysfsEntry / "type") != "0";
}

// A character device that is a serial terminal, judged by its device number: a pseudo-terminal
// slave, or a tty-class device with hardware behind it (not a console, not /dev/tty, not
// /dev/ptmx). stat() follows the link without opening anything.
bool IsSerialTerminal(const fs::path& path, const DiscoveryRoots& roots) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const unsigned major = ::major(info.st_rdev);
    if (major >= kFirstPtySlaveMajor && major <= kLastPtySlaveMajor) {
        return true;
    }
    const fs::path entry = fs::path(roots.sysDevChar) /
                           (std::to_string(major) + ":" + std::to_string(::minor(info.st_rdev)));
    return fs::path(Resolved(entry / "subsystem")).filename() == "tty" && !IsVirtual(entry) &&
           UartFitted(entry);
}

// A tty with hardware behind it: a device link, not virtual, and a fitted UART where the
// driver says which.
bool HasHardware(const fs::path& sysfsEntry) {
    std::error_code error;
    return fs::exists(sysfsEntry / "device", error) && !IsVirtual(sysfsEntry) &&
           UartFitted(sysfsEntry);
}

// What the USB device above a tty says about itself, when there is one.
UsbDetails UsbDetailsOf(const fs::path& sysfsEntry) {
    std::error_code error;
    fs::path device = fs::canonical(sysfsEntry / "device", error);
    for (int depth = 0; !error && depth < 8 && device.has_relative_path(); ++depth) {
        if (fs::exists(device / "idVendor", error)) {
            return UsbDetails{ReadAttribute(device / "manufacturer"),
                              ReadAttribute(device / "product"), ReadAttribute(device / "serial")};
        }
        device = device.parent_path();
    }
    return {};
}

SystemPort Describe(std::string name, std::string device, const DiscoveryRoots& roots) {
    SystemPort port;
    port.name = std::move(name);
    port.device = std::move(device);
    port.resolved = Resolved(port.device);
    port.accessible = ::access(port.device.c_str(), R_OK | W_OK) == 0;
    const fs::path resolved(port.resolved);
    if (resolved.parent_path() == fs::path(roots.dev)) {
        port.usb = UsbDetailsOf(fs::path(roots.sysClassTty) / resolved.filename());
    }
    return port;
}

// Only the recognised names are looked at: anything else in the directory is not even
// stat()ed, so pointing the variable at /dev by mistake touches nothing.
std::vector<SystemPort> UserLinks(const DiscoveryRoots& roots) {
    std::vector<SystemPort> ports;
    if (roots.linkDirectory.empty()) {
        return ports;
    }
    for (const std::string& name : SortedEntryNames(roots.linkDirectory)) {
        const fs::path link = fs::path(roots.linkDirectory) / name;
        if (RecognisedSystemComPort(name) != 0 && IsSerialTerminal(link, roots)) {
            ports.push_back(Describe(name, link.string(), roots));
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

}  // namespace

DiscoveryRoots MachineDiscoveryRoots() {
    DiscoveryRoots roots;
    if (const char* links = std::getenv("ZELK_QRT_PORTS"); links != nullptr) {
        roots.linkDirectory = links;
    }
    return roots;
}

std::vector<SystemPort> ListSystemPorts(const DiscoveryRoots& roots) {
    std::vector<SystemPort> ports = UserLinks(roots);

    std::set<int> taken;
    std::set<std::string> linkedDevices;
    for (const SystemPort& port : ports) {
        taken.insert(RecognisedSystemComPort(port.name));
        linkedDevices.insert(port.resolved);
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
            !HasHardware(fs::path(roots.sysClassTty) / kernelPort.name)) {
            continue;
        }
        while (taken.count(next) != 0) {
            ++next;
        }
        taken.insert(next);
        ports.push_back(Describe("COM" + std::to_string(next), device, roots));
    }
    return ports;
}

std::vector<SystemPort> ListMachinePorts() {
    return ListSystemPorts(MachineDiscoveryRoots());
}

}  // namespace zelk
