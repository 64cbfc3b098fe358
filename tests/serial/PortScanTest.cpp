// The port box's model: which names count, the box's entries and positions.

#include "serial/PortScan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Feeds lists of system port names to a PortScan and compares the box texts, positions, device map
// and presence tables it leaves with expected values written out by hand. The ScanCase rows share
// one parameterised body that makes a SystemPort of each name, scans once, then reads the results
// back from that same PortScan, so the scan must come before the other checks. The plain tests
// cover the name recognisers by themselves and a scan built for a wider range of numbers.
struct ScanCase {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> box;
    std::vector<int> portAtPosition;  // PortAt(0), PortAt(1), …
};

// GoogleTest finds this through the argument's namespace and prints the description in place of
// the struct's raw bytes.
void PrintTo(const ScanCase& c, std::ostream* out) {
    *out << c.what;
}

class PortScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PortScanTable, BoxAndPositionsFollowTheRecognisedNames) {
    const ScanCase& c = GetParam();
    std::vector<SystemPort> ports;
    for (const std::string& name : c.names) {
        SystemPort port;
        port.name = name;
        // The path carries the name as listed, so a port number paired with another port's device
        // shows up: COM3 must lead to /dev/for-COM3, although the box shows COM03.
        port.device = "/dev/for-" + name;
        ports.push_back(port);
    }
    PortScan scan;
    scan.PortPresent.fill(1);  // a scan starts from a cleared table

    EXPECT_EQ(scan.ScanComPorts(ports), c.box);
    for (std::size_t position = 0; position < c.portAtPosition.size(); ++position) {
        const int port = c.portAtPosition[position];
        EXPECT_EQ(scan.PortAt(static_cast<int>(position)), port);
        EXPECT_EQ(scan.Devices().at(port), "/dev/for-COM" + std::to_string(port));
    }
    EXPECT_EQ(scan.PresentPortCount, static_cast<int>(c.box.size()));
    // 0 stands for no port. With two ports found, positions 0 and 1 hold them, while -1 and 2 give
    // 0.
    EXPECT_EQ(scan.PortAt(-1), 0);
    EXPECT_EQ(scan.PortAt(scan.PresentPortCount), 0);
    EXPECT_EQ(scan.Devices().size(), c.box.size());

    int present = 0;
    // An entry the scan failed to clear still holds the 1 filled in above: outside 1 to
    // kMaxComPort it fails here, inside it pushes the sum past the count.
    for (std::size_t n = 0; n < scan.PortPresent.size(); ++n) {
        const bool inRange = n >= 1 && n <= static_cast<std::size_t>(kMaxComPort);
        EXPECT_TRUE(scan.PortPresent[n] == 0 || inRange) << "entry " << n;
        present += scan.PortPresent[n];
    }
    EXPECT_EQ(present, scan.PresentPortCount);
    for (std::size_t i = static_cast<std::size_t>(scan.PresentPortCount); i < 100; ++i) {
        EXPECT_EQ(scan.PresentPorts[i], 0) << "entry " << i << " past the count";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, PortScanTable,
    ::testing::Values(
        ScanCase{
            "sorted whatever the system's order", {"COM10", "COM3"}, {"COM03", "COM10"}, {3, 10}},
        // An unrecognised name is skipped; the ports after it still count.
        ScanCase{"unrecognised names skipped",
                 {"COM1", "COM61", "com4", "COM007", "COM100", "COM0", "COM", "COM2x", "", "COM2"},
                 {"COM01", "COM02"},
                 {1, 2}},
        ScanCase{"the first and the last",
                 {"COM60", "COM9", "COM1"},
                 {"COM01", "COM09", "COM60"},
                 {1, 9, 60}},
        ScanCase{"a name listed twice appears once", {"COM4", "COM4"}, {"COM04"}, {4}},
        ScanCase{"nothing listed", {}, {}, {}}),
    [](const ::testing::TestParamInfo<ScanCase>& param) {
        // GoogleTest takes only letters, digits and underscores in a test name, so "nothing
        // listed" becomes nothing_listed. Two descriptions must not become equal this way, as
        // names within a suite have to be unique.
        std::string name;
        for (const char ch : std::string(param.param.what)) {
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

TEST(PortScan, NamesAreRecognisedExactly) {
    for (int n = 1; n <= kMaxComPort; ++n) {
        EXPECT_EQ(RecognisedComPort("COM" + std::to_string(n)), n);
    }
    // COM01 is refused as a system name even though TwoDigitPortName writes that form for COM1:
    // the padding is for display only.
    for (const char* name : {"COM0", "COM61", "COM01", "com1", "Com1", "COM 1", " COM1", "COM1 ",
                             "COM+1", "COM-1", "COM", "COM600", "LPT1"}) {
        EXPECT_EQ(RecognisedComPort(name), 0) << name;
    }
    EXPECT_EQ(TwoDigitPortName(3), "COM03");
    EXPECT_EQ(TwoDigitPortName(17), "COM17");
    EXPECT_EQ(TwoDigitPortName(60), "COM60");
}

// The command-line tools take every number Windows gives a port, not only the box's.
TEST(PortScan, TheToolsScanReachesCom256) {
    // The values sit on both sides of the box's limit of 60 and of the step from two digits to
    // three.
    for (const int n : {1, 60, 61, 99, 100, kMaxSystemComPort}) {
        EXPECT_EQ(RecognisedSystemComPort("COM" + std::to_string(n)), n);
    }
    for (const char* name : {"COM0", "COM257", "COM1000", "COM061", "com61", "COM6a"}) {
        EXPECT_EQ(RecognisedSystemComPort(name), 0) << name;
    }
    std::vector<SystemPort> ports;
    for (const char* name : {"COM256", "COM257", "COM61", "COM3", "COM100", "COM61"}) {
        ports.push_back(SystemPort{name, std::string("/dev/for-") + name, {}, true, {}});
    }
    PortScan scan(kMaxSystemComPort);
    // The order is by number, not by text, which would put COM100 before COM61. The repeated COM61
    // appears once and COM257 is dropped, leaving COM256 at position 3.
    EXPECT_EQ(scan.ScanComPorts(ports),
              (std::vector<std::string>{"COM03", "COM61", "COM100", "COM256"}));
    EXPECT_EQ(scan.PortAt(3), 256);
    EXPECT_EQ(scan.Devices().at(256), "/dev/for-COM256");
    EXPECT_EQ(PortScan().ScanComPorts(ports), std::vector<std::string>{"COM03"});
    // A scan never reaches past the tables, whatever it is asked for.
    EXPECT_EQ(PortScan(100000).ScanComPorts(ports), scan.ScanComPorts(ports));
}

}  // namespace
}  // namespace zelk
