// Port discovery against fake /sys trees (the layouts before and after kernel 6.5), a fake /dev
// and a directory of user links to real pseudo-terminals; and once against this machine's sysfs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "serial/PortDiscovery.h"
#include "serial/linux/SysfsDiscovery.h"
#include "support/FakeDiscoveryTree.h"
#include "support/PseudoTerminal.h"

namespace zelk {

// The name, what is opened and what it stands for: what the port box and the open rely on.
bool operator==(const SystemPort& a, const SystemPort& b) {
    return a.name == b.name && a.device == b.device && a.resolved == b.resolved;
}

void PrintTo(const SystemPort& port, std::ostream* out) {
    *out << port.name << " = " << port.device << " -> " << port.resolved;
}

namespace {

namespace fs = std::filesystem;

SystemPort Port(const std::string& name, const std::string& device, const std::string& resolved) {
    SystemPort port;
    port.name = name;
    port.device = device;
    port.resolved = resolved;
    return port;
}

class PortDiscovery : public ::testing::Test {
  protected:
    void SetUp() override { root_ = testing::MakeFakeDiscoveryTree("zelk-discovery", roots_); }
    void TearDown() override { fs::remove_all(root_); }

    // A tty the kernel lists at `ttyDirectory` (below sys/devices), with its parent device
    // `parent` bound to `driver`; `uartType` writes the serial core's "type" attribute.
    void AddTtyAt(const std::string& name, const fs::path& parent, const std::string& driver,
                  const char* uartType = nullptr) {
        const fs::path device = root_ / "sys/devices" / parent;
        const fs::path entry = device / "tty" / name;
        fs::create_directories(entry);
        fs::create_directories(root_ / "sys/bus/drivers" / driver);
        if (!fs::exists(device / "driver")) {
            fs::create_directory_symlink(root_ / "sys/bus/drivers" / driver, device / "driver");
        }
        fs::create_directory_symlink(device, entry / "device");
        if (uartType != nullptr) {
            testing::WriteAttribute(entry / "type", uartType);
        }
        fs::create_directory_symlink(entry, root_ / "sys/class/tty" / name);
    }

    void AddTty(const std::string& name, const std::string& driver) {
        AddTtyAt(name, name + "-hw", driver);
    }

    // An 8250 slot as kernels before 6.5 show it: the tty's device is the platform device.
    void AddOldLayoutUart(const std::string& name, const char* type) {
        AddTtyAt(name, "platform/serial8250", "serial8250", type);
    }

    // The same slot from 6.5 on: the device is a port on the serial-base bus, driver "port".
    void AddNewLayoutUart(const std::string& name, const char* type) {
        const std::string index = name.substr(4);
        AddTtyAt(name, "platform/serial8250/serial8250:0/serial8250:0." + index, "port", type);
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
    std::string Link(const std::string& name) const { return (root_ / "links" / name).string(); }

    // The port a user link names: opened by the link's own path, standing for the pty now.
    SystemPort LinkedPort(const std::string& name, const testing::PseudoTerminal& pty) const {
        return Port(name, Link(name), fs::canonical(pty.SlavePath()).string());
    }
    SystemPort KernelPort(const std::string& name, const std::string& tty) const {
        return Port(name, Dev(tty), Dev(tty));
    }

    fs::path root_;
    DiscoveryRoots roots_;
};

TEST_F(PortDiscovery, KernelPortsAreOrderedByDriverThenNumberAfterTheUserLinks) {
    testing::PseudoTerminal first;
    testing::PseudoTerminal second;
    AddLink("COM5", first.SlavePath());
    AddLink("COM2", second.SlavePath());

    AddOldLayoutUart("ttyS0", "0");
    AddOldLayoutUart("ttyS1", "4");
    AddOldLayoutUart("ttyS2", "4");
    AddOldLayoutUart("ttyS10", "4");
    AddTty("ttyUSB1", "ftdi_sio");
    AddTty("ttyUSB0", "ftdi_sio");
    AddTty("ttyACM0", "cdc_acm");
    AddTtyAt("ttyAMA0", "amba/pl011", "uart-pl011", "83");
    AddTty("rfcomm0", "bluetooth");
    AddTtyAt("ttyS3", "pci/exar", "exar_serial", "4");
    AddVirtualTty("tty0");
    AddVirtualTty("ttyprintk", true);
    fs::create_directories(root_ / "sys/class/tty/console");

    const std::vector<SystemPort> expected{
        LinkedPort("COM2", second),     LinkedPort("COM5", first),
        KernelPort("COM1", "ttyS1"),    KernelPort("COM3", "ttyS2"),
        KernelPort("COM4", "ttyS3"),    KernelPort("COM6", "ttyS10"),
        KernelPort("COM7", "ttyUSB0"),  KernelPort("COM8", "ttyUSB1"),
        KernelPort("COM9", "ttyACM0"),  KernelPort("COM10", "rfcomm0"),
        KernelPort("COM11", "ttyAMA0"),
    };
    EXPECT_EQ(ListSystemPorts(roots_), expected);
}

// The 8250 driver registers a slot for every possible port; one without a UART reads type 0,
// whichever bus its parent sits on.
TEST_F(PortDiscovery, EmptyUartSlotsAreLeftOutOnBothSysfsLayouts) {
    for (const bool newLayout : {false, true}) {
        SCOPED_TRACE(newLayout ? "6.5 and later" : "before 6.5");
        TearDown();
        SetUp();
        const auto add = [&](const std::string& name, const char* type) {
            newLayout ? AddNewLayoutUart(name, type) : AddOldLayoutUart(name, type);
        };
        add("ttyS0", "4");
        add("ttyS1", "0");
        add("ttyS2", "0");
        add("ttyS3", "16");
        add("ttyS4", "");  // unreadable: no reason to hide the port
        AddTty("ttyUSB0", "ftdi_sio");

        const std::vector<SystemPort> expected{
            KernelPort("COM1", "ttyS0"), KernelPort("COM2", "ttyS3"), KernelPort("COM3", "ttyS4"),
            KernelPort("COM4", "ttyUSB0")};
        EXPECT_EQ(ListSystemPorts(roots_), expected);
    }
}

// A PC as a 6.5 or later kernel shows it: the fitted UART's port sits below its PNP device, the
// empty 8250 slots below the platform device, beside the kernel's own terminals.
TEST_F(PortDiscovery, APcShowsItsOneFittedUartAmongItsSlotsAndTerminals) {
    AddTtyAt("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", "port", "4");
    for (const char* slot : {"ttyS1", "ttyS2", "ttyS3"}) AddNewLayoutUart(slot, "0");
    for (const char* own : {"console", "ptmx", "tty", "tty0", "tty1", "tty63"}) {
        AddVirtualTty(own);
    }
    EXPECT_EQ(ListSystemPorts(roots_), std::vector<SystemPort>{KernelPort("COM1", "ttyS0")});
}

TEST_F(PortDiscovery, OnlyRecognisedLinkNamesToSerialTerminalsCount) {
    testing::PseudoTerminal pty;
    for (const char* name : {"com4", "COM257", "COM007", "ttyUSB0", "COM3", "COM61"}) {
        AddLink(name, pty.SlavePath());
    }
    AddLink("COM8", "/dev/null");
    AddLink("COM9", root_ / "links/nowhere");
    AddLink("COM11", "/dev/ptmx");
    { std::ofstream(root_ / "links/COM10") << "a file, not a device"; }
    for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"}) {
        AddTty(name, "ftdi_sio");
    }

    const std::vector<SystemPort> expected{
        LinkedPort("COM3", pty),       LinkedPort("COM61", pty),      KernelPort("COM1", "ttyUSB0"),
        KernelPort("COM2", "ttyUSB1"), KernelPort("COM4", "ttyUSB2"), KernelPort("COM5", "ttyUSB3"),
    };
    EXPECT_EQ(ListSystemPorts(roots_), expected);
}

// Without opening it, a device counts as a serial terminal when sysfs files its number under
// the tty class with hardware behind it.
TEST_F(PortDiscovery, DeviceNumbersTheKernelFilesAsHardwareTtysCount) {
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    const fs::path number =
        root_ / "sys/dev/char" /
        (std::to_string(::major(null.st_rdev)) + ":" + std::to_string(::minor(null.st_rdev)));
    AddLink("COM4", "/dev/null");

    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(root_ / "sys/devices/virtual/tty/ttyv");
    fs::create_directory_symlink(root_ / "sys/class/tty",
                                 root_ / "sys/devices/virtual/tty/ttyv/subsystem");
    fs::create_directory_symlink(root_ / "sys/devices/virtual/tty/ttyv", number);
    EXPECT_TRUE(ListSystemPorts(roots_).empty()) << "a virtual tty (a console) is no port";

    fs::remove(number);
    fs::create_directories(root_ / "sys/devices/pci/ttyS7");
    fs::create_directory_symlink(root_ / "sys/class/tty",
                                 root_ / "sys/devices/pci/ttyS7/subsystem");
    fs::create_directory_symlink(root_ / "sys/devices/pci/ttyS7", number);
    const std::vector<SystemPort> expected{Port("COM4", Link("COM4"), "/dev/null")};
    EXPECT_EQ(ListSystemPorts(roots_), expected);
}

// A link claims its device only when its name is recognised; the kernel's entry for a device
// that a recognised link names is not listed a second time.
TEST_F(PortDiscovery, OnlyRecognisedLinksClaimTheirDevice) {
    testing::PseudoTerminal pty;
    fs::create_symlink(pty.SlavePath(), Dev("ttyUSB0"));
    AddTty("ttyUSB0", "ftdi_sio");
    AddTty("ttyUSB1", "ftdi_sio");
    AddLink("com7", Dev("ttyUSB0"));

    const std::string ptyPath = fs::canonical(pty.SlavePath()).string();
    EXPECT_EQ(ListSystemPorts(roots_),
              (std::vector<SystemPort>{Port("COM1", Dev("ttyUSB0"), ptyPath),
                                       KernelPort("COM2", "ttyUSB1")}));

    AddLink("COM9", Dev("ttyUSB0"));
    EXPECT_EQ(ListSystemPorts(roots_), (std::vector<SystemPort>{Port("COM9", Link("COM9"), ptyPath),
                                                                KernelPort("COM1", "ttyUSB1")}));
}

// The link is what gets opened, so a replugged adapter is followed to its new kernel name.
TEST_F(PortDiscovery, ALinkIsOpenedByItsOwnPathAndFollowedAtEachListing) {
    testing::PseudoTerminal before;
    testing::PseudoTerminal after;
    AddLink("COM7", before.SlavePath());
    ASSERT_EQ(ListSystemPorts(roots_), std::vector<SystemPort>{LinkedPort("COM7", before)});

    fs::remove(Link("COM7"));
    AddLink("COM7", after.SlavePath());
    EXPECT_EQ(ListSystemPorts(roots_), std::vector<SystemPort>{LinkedPort("COM7", after)});
}

TEST_F(PortDiscovery, UsbAdaptersAreDescribedAndAccessIsAskedWithoutOpening) {
    const fs::path usb = root_ / "sys/devices/pci0000:00/usb1/1-2";
    testing::WriteAttribute(usb / "idVendor", "0403");
    testing::WriteAttribute(usb / "manufacturer", "FTDI");
    testing::WriteAttribute(usb / "product", "FT232R USB UART");
    testing::WriteAttribute(usb / "serial", "A50285BI");
    AddTtyAt("ttyUSB0", "pci0000:00/usb1/1-2/1-2:1.0/ttyUSB0", "ftdi_sio");
    AddTty("ttyACM0", "cdc_acm");
    testing::WriteAttribute(Dev("ttyUSB0"), "");
    ASSERT_EQ(::chmod(Dev("ttyUSB0").c_str(), 0600), 0);

    const std::vector<SystemPort> ports = ListSystemPorts(roots_);
    ASSERT_EQ(ports.size(), 2U);
    EXPECT_EQ(ports[0].usb.maker, "FTDI");
    EXPECT_EQ(ports[0].usb.product, "FT232R USB UART");
    EXPECT_EQ(ports[0].usb.serial, "A50285BI");
    EXPECT_TRUE(ports[0].accessible);
    EXPECT_TRUE(ports[1].usb.maker.empty() && ports[1].usb.product.empty());
    EXPECT_FALSE(ports[1].accessible) << "no device node at all";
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
    const DiscoveryRoots roots = MachineDiscoveryRoots();
    EXPECT_EQ(roots.linkDirectory, "/srv/com-links");
    EXPECT_EQ(roots.sysClassTty, "/sys/class/tty");
    EXPECT_EQ(roots.dev, "/dev");

    ASSERT_EQ(::unsetenv("ZELK_QRT_PORTS"), 0);
    EXPECT_TRUE(MachineDiscoveryRoots().linkDirectory.empty());
}

// This machine's own sysfs and /dev, whatever its kernel and hardware. Which ports it has is the
// fake trees' business above; here stand the facts that hold on every machine: the kernel's own
// terminals (the consoles, /dev/tty, /dev/ptmx) are never ports, and without links the ports are
// COM1, COM2, ... in turn, each a character device of its own under /dev.
TEST(PortDiscoveryOnThisMachine, ListsNoneOfTheKernelsOwnTerminals) {
    ASSERT_EQ(::unsetenv("ZELK_QRT_PORTS"), 0);
    std::set<std::string> neverPorts{"/dev/console", "/dev/tty", "/dev/ptmx", "/dev/ttyprintk"};
    for (int console = 0; console <= 63; ++console) {
        neverPorts.insert("/dev/tty" + std::to_string(console));
    }
    const std::vector<SystemPort> ports = ListMachinePorts();
    std::set<std::string> devices;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const SystemPort& port = ports[i];
        EXPECT_EQ(port.name, "COM" + std::to_string(i + 1));
        EXPECT_EQ(port.device, port.resolved) << port.name;
        EXPECT_EQ(port.device.rfind("/dev/", 0), 0U) << port.device;
        EXPECT_EQ(neverPorts.count(port.device), 0U) << port.device;
        struct stat status {};
        EXPECT_TRUE(::stat(port.device.c_str(), &status) == 0 && S_ISCHR(status.st_mode))
            << port.device;
        EXPECT_TRUE(devices.insert(port.device).second) << port.device << " listed twice";
    }
}

}  // namespace
}  // namespace zelk
