// Port discovery against a fake /sys/class/tty tree, a fake /dev and a directory of user links
// to real pseudo-terminals.

#include "serial/PortDiscovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/PseudoTerminal.h"

namespace zelk {

bool operator==(const SystemPort& a, const SystemPort& b) {
    return a.name == b.name && a.device == b.device;
}

void PrintTo(const SystemPort& port, std::ostream* out) {
    *out << port.name << " = " << port.device;
}

namespace {

namespace fs = std::filesystem;

class PortDiscovery : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zelk-discovery-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "sys/class/tty");
        fs::create_directories(root_ / "dev");
        fs::create_directories(root_ / "links");
        roots_.sysClassTty = (root_ / "sys/class/tty").string();
        roots_.dev = (root_ / "dev").string();
        roots_.linkDirectory = (root_ / "links").string();
        roots_.uartKnown = [this](const std::string& device) {
            probed_.insert(device);
            return unknownUarts_.count(device) == 0;
        };
    }
    void TearDown() override { fs::remove_all(root_); }

    // A tty the kernel lists with hardware behind it, bound to `driver`.
    void AddTty(const std::string& name, const std::string& driver) {
        const fs::path device = root_ / "sys/devices" / (name + "-hw");
        fs::create_directories(device);
        fs::create_directories(root_ / "sys/bus/drivers" / driver);
        fs::create_directory_symlink(root_ / "sys/bus/drivers" / driver, device / "driver");
        fs::create_directories(root_ / "sys/class/tty" / name);
        fs::create_directory_symlink(device, root_ / "sys/class/tty" / name / "device");
    }

    // A tty of the virtual kind; `withDevice` gives it a device link all the same.
    void AddVirtualTty(const std::string& name, bool withDevice = false) {
        const fs::path entry = root_ / "sys/devices/virtual/tty" / name;
        fs::create_directories(entry);
        if (withDevice) {
            fs::create_directory_symlink(root_ / "sys/devices", entry / "device");
        }
        fs::create_directory_symlink(entry, root_ / "sys/class/tty" / name);
    }

    void AddLink(const std::string& name, const fs::path& target) {
        fs::create_symlink(target, root_ / "links" / name);
    }

    std::string Dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

    fs::path root_;
    DiscoveryRoots roots_;
    std::set<std::string> unknownUarts_;
    std::set<std::string> probed_;
};

TEST_F(PortDiscovery, KernelPortsAreOrderedByDriverThenNumberAfterTheUserLinks) {
    testing::PseudoTerminal first;
    testing::PseudoTerminal second;
    AddLink("COM5", first.SlavePath());
    AddLink("COM2", second.SlavePath());

    for (const char* name : {"ttyS10", "ttyS2", "ttyS0", "ttyS1"}) {
        AddTty(name, "serial8250");
    }
    unknownUarts_ = {Dev("ttyS0")};
    AddTty("ttyUSB1", "ftdi_sio");
    AddTty("ttyUSB0", "ftdi_sio");
    AddTty("ttyACM0", "cdc_acm");
    AddTty("ttyAMA0", "uart-pl011");
    AddTty("rfcomm0", "bluetooth");
    AddTty("ttyS3", "serial");  // a PCI card's UART: not the 8250 platform driver, not asked
    AddVirtualTty("tty0");
    AddVirtualTty("ttyprintk", true);
    fs::create_directories(root_ / "sys/class/tty/console");

    const std::vector<SystemPort> expected{
        {"COM2", fs::canonical(second.SlavePath()).string()},
        {"COM5", fs::canonical(first.SlavePath()).string()},
        {"COM1", Dev("ttyS1")},
        {"COM3", Dev("ttyS2")},
        {"COM4", Dev("ttyS3")},
        {"COM6", Dev("ttyS10")},
        {"COM7", Dev("ttyUSB0")},
        {"COM8", Dev("ttyUSB1")},
        {"COM9", Dev("ttyACM0")},
        {"COM10", Dev("rfcomm0")},
        {"COM11", Dev("ttyAMA0")},
    };
    EXPECT_EQ(ListSystemPorts(roots_), expected);
    EXPECT_EQ(probed_,
              (std::set<std::string>{Dev("ttyS0"), Dev("ttyS1"), Dev("ttyS2"), Dev("ttyS10")}));
}

TEST_F(PortDiscovery, UserLinkNamesPassUnchangedAndOnlyTerminalsCount) {
    testing::PseudoTerminal pty;
    for (const char* name : {"com4", "COM61", "COM007", "COM3"}) {
        AddLink(name, pty.SlavePath());
    }
    AddLink("COM8", "/dev/null");
    AddLink("COM9", root_ / "links/nowhere");
    { std::ofstream(root_ / "links/COM10") << "a file, not a device"; }
    for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2"}) {
        AddTty(name, "ftdi_sio");
    }

    const std::string device = fs::canonical(pty.SlavePath()).string();
    const std::vector<SystemPort> expected{
        {"COM007", device},       {"COM3", device},         {"COM61", device},
        {"com4", device},         {"COM1", Dev("ttyUSB0")}, {"COM2", Dev("ttyUSB1")},
        {"COM4", Dev("ttyUSB2")},
    };
    EXPECT_EQ(ListSystemPorts(roots_), expected);
}

TEST_F(PortDiscovery, DeviceNamedByAUserLinkIsNotListedTwice) {
    testing::PseudoTerminal pty;
    AddLink("COM9", pty.SlavePath());
    fs::create_symlink(pty.SlavePath(), Dev("ttyUSB0"));
    AddTty("ttyUSB0", "ftdi_sio");
    AddTty("ttyUSB1", "ftdi_sio");

    const std::vector<SystemPort> expected{
        {"COM9", fs::canonical(pty.SlavePath()).string()},
        {"COM1", Dev("ttyUSB1")},
    };
    EXPECT_EQ(ListSystemPorts(roots_), expected);
}

TEST_F(PortDiscovery, NothingToFindGivesAnEmptyList) {
    EXPECT_TRUE(ListSystemPorts(roots_).empty());

    AddVirtualTty("tty1");
    roots_.linkDirectory = (root_ / "no-such-directory").string();
    EXPECT_TRUE(ListSystemPorts(roots_).empty());

    roots_.linkDirectory.clear();
    roots_.sysClassTty = (root_ / "no-sysfs").string();
    EXPECT_TRUE(ListSystemPorts(roots_).empty());
}

TEST(PortDiscoveryRoots, LinkDirectoryComesFromTheEnvironment) {
    ASSERT_EQ(::setenv("ZELK_QRT_PORTS", "/srv/com-links", 1), 0);
    const DiscoveryRoots roots = SystemDiscoveryRoots();
    EXPECT_EQ(roots.linkDirectory, "/srv/com-links");
    EXPECT_EQ(roots.sysClassTty, "/sys/class/tty");
    EXPECT_EQ(roots.dev, "/dev");
    EXPECT_FALSE(roots.uartKnown) << "the machine's roots ask the UARTs themselves";

    ASSERT_EQ(::unsetenv("ZELK_QRT_PORTS"), 0);
    EXPECT_TRUE(SystemDiscoveryRoots().linkDirectory.empty());
}

}  // namespace
}  // namespace zelk
