// `list` against a fake sysfs tree and a directory of user links: the ports exactly as the
// window's box lists them, each with its device and, for a USB adapter, what its label says.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliTestSupport.h"
#include "CommandLine.h"
#include "Session.h"
#include "serial/linux/SysfsDiscovery.h"
#include "support/FakeDiscoveryTree.h"
#include "support/PseudoTerminal.h"

namespace zelk::cli {
namespace {

namespace fs = std::filesystem;

class PortListTest : public ::testing::Test {
  protected:
    void SetUp() override { root_ = testing::MakeFakeDiscoveryTree("zelk-cli-list", roots_); }
    void TearDown() override { fs::remove_all(root_); }

    // A kernel tty below sys/devices/`parent`, with its device node in the fake /dev.
    void AddTty(const std::string& name, const fs::path& parent, const char* uartType = nullptr) {
        const fs::path device = root_ / "sys/devices" / parent;
        const fs::path entry = device / "tty" / name;
        fs::create_directories(entry);
        fs::create_directory_symlink(device, entry / "device");
        if (uartType != nullptr) testing::WriteAttribute(entry / "type", uartType);
        fs::create_directory_symlink(entry, root_ / "sys/class/tty" / name);
        testing::WriteAttribute(root_ / "dev" / name, "");
    }

    // Runs `list` (with --json when asked) on what discovery finds in the fake tree.
    std::string List(bool json) {
        std::vector<const char*> argv{"zelk-qrt-cli", "list"};
        if (json) argv.push_back("--json");
        std::ostringstream out, err;
        int status = -1;
        const auto invocation =
            ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, status);
        EXPECT_TRUE(invocation.has_value()) << err.str();
        EXPECT_EQ(RunInvocation(*invocation, ListSystemPorts(roots_), out, err), 0);
        return out.str();
    }

    std::string Path(const std::string& relative) const { return (root_ / relative).string(); }

    fs::path root_;
    DiscoveryRoots roots_;
};

TEST_F(PortListTest, LinksAndKernelPortsInTheBoxsOrderWithTheirLabels) {
    testing::PseudoTerminal pty;
    fs::create_symlink(pty.SlavePath(), root_ / "links/COM12");
    fs::create_symlink(pty.SlavePath(), root_ / "links/COM61");   // past the box, a tool's port
    fs::create_symlink(pty.SlavePath(), root_ / "links/COM257");  // past any COM number
    const fs::path usb = "pci0000:00/usb1/1-2";
    testing::WriteAttribute(root_ / "sys/devices" / usb / "idVendor", "0403");
    testing::WriteAttribute(root_ / "sys/devices" / usb / "manufacturer", "FTDI");
    testing::WriteAttribute(root_ / "sys/devices" / usb / "product", "FT232R USB UART");
    testing::WriteAttribute(root_ / "sys/devices" / usb / "serial", "A50285BI");
    AddTty("ttyUSB0", usb / "1-2:1.0");
    AddTty("ttyS0", "platform/serial8250", "4");
    AddTty("ttyS1", "platform/serial8250", "0");  // a slot with no UART fitted
    const std::string slave = fs::canonical(pty.SlavePath()).string();

    EXPECT_EQ(List(false), "COM01  " + Path("dev/ttyS0") + "\n" +             //
                               "COM02  " + Path("dev/ttyUSB0") +              //
                               "  FTDI FT232R USB UART, serial A50285BI\n" +  //
                               "COM12  " + Path("links/COM12") + " -> " + slave + "\n" + "COM61  " +
                               Path("links/COM61") + " -> " + slave + "\n");

    const std::vector<nlohmann::json> ports = test::JsonLines(List(true));
    ASSERT_EQ(ports.size(), 4U);
    EXPECT_EQ(ports[0]["port"], "COM01");
    EXPECT_EQ(ports[0]["usb"], nullptr);
    EXPECT_EQ(ports[1],
              nlohmann::json(
                  {{"port", "COM02"},
                   {"device", Path("dev/ttyUSB0")},
                   {"resolved", Path("dev/ttyUSB0")},
                   {"accessible", true},
                   {"usb",
                    {{"maker", "FTDI"}, {"product", "FT232R USB UART"}, {"serial", "A50285BI"}}}}));
    EXPECT_EQ(ports[2]["device"], Path("links/COM12"));
    EXPECT_EQ(ports[2]["resolved"], slave);
}

TEST_F(PortListTest, NoPortsPrintsNothingAndSaysSo) {
    EXPECT_EQ(List(false), "");
}

}  // namespace
}  // namespace zelk::cli
