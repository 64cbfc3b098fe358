// The ports of this machine from the registry: each value of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM
// has the kernel's device name (\Device\Serial0, \Device\VCP0) as its name and the COM name as
// its data. Drivers keep the key up to date as ports come and go.

#include "serial/PortDiscovery.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "serial/PortScan.h"
#include "serial/win32/DevicePath.h"

namespace zelk {
namespace {

constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// A key opened for reading values only, closed on leaving.
class ReadOnlyKey {
  public:
    ReadOnlyKey(HKEY root, const char* path) {
        // Only read: asking for more (or for the key to be created) is refused to an ordinary
        // account, which would then see no port at all.
        if (::RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ReadOnlyKey(const ReadOnlyKey&) = delete;
    ReadOnlyKey& operator=(const ReadOnlyKey&) = delete;
    ~ReadOnlyKey() {
        if (key_ != nullptr) {
            ::RegCloseKey(key_);
        }
    }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// A value's data as text: a string value up to its first NUL; any other type reads as the empty
// text, which names no port.
std::string ValueText(DWORD type, const std::vector<BYTE>& data, DWORD size) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return std::string();
    }
    const char* text = reinterpret_cast<const char*>(data.data());
    return std::string(text, ::strnlen(text, size));
}

// The device to open for a name the system gave: the name itself in the form CreateFileA takes.
std::string DeviceForName(const std::string& name) {
    const int claimed = ClaimedComNumber(name);
    if (claimed > 0) {
        return ComDevicePath(claimed);
    }
    return "\\\\.\\" + name;
}

}  // namespace

// Every value in the registry's index order. Names that are no COM port are passed on too:
// PortScan decides what counts, and skips the rest.
std::vector<SystemPort> ListMachinePorts() {
    std::vector<SystemPort> ports;
    const ReadOnlyKey key(HKEY_LOCAL_MACHINE, kSerialCommKey);
    if (key.get() == nullptr) {
        return ports;
    }
    DWORD valueCount = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (::RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &valueCount, &longestName, &longestData, nullptr,
                           nullptr) != ERROR_SUCCESS) {
        return ports;
    }
    std::vector<char> name(longestName + 1);
    std::vector<BYTE> data(longestData + 1);
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size() - 1);
        DWORD type = 0;
        LONG result = ::RegEnumValueA(key.get(), index, name.data(), &nameSize, nullptr, &type,
                                      data.data(), &dataSize);
        if (result == ERROR_MORE_DATA) {
            // A driver changed the key since it was measured: measure this value again.
            name.resize(32768);
            nameSize = static_cast<DWORD>(name.size());
            dataSize = 0;
            result = ::RegEnumValueA(key.get(), index, name.data(), &nameSize, nullptr, &type,
                                     nullptr, &dataSize);
            if (result == ERROR_SUCCESS) {
                data.resize(dataSize + 1);
                nameSize = static_cast<DWORD>(name.size());
                dataSize = static_cast<DWORD>(data.size() - 1);
                result = ::RegEnumValueA(key.get(), index, name.data(), &nameSize, nullptr, &type,
                                         data.data(), &dataSize);
            }
        }
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS) {
            continue;  // a value that cannot be read names no port; the others still count
        }
        data[dataSize] = 0;
        SystemPort port;
        port.name = ValueText(type, data, dataSize);
        port.device = DeviceForName(port.name);
        port.resolved.assign(name.data(), nameSize);
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace zelk
