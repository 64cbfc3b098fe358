// The Win32 serial backend against real COM ports: under Wine, ports whose other ends are
// simulated modules (scripts/test-windows serves them and names them here); on a Windows PC,
// any ports served the same way. Without the environment below the tests are skipped.
//
//   ZELK_TEST_COM_QRT     a healthy QRT module (LED test kept short)
//   ZELK_TEST_COM_ZELK    a healthy ZELK module
//   ZELK_TEST_COM_SILENT  a module that never answers
//   ZELK_TEST_COM_HANGUP  a module that drops the line at its first command

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operations/Operations.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/ModuleProtocol.h"
#include "protocol/PortIo.h"
#include "serial/PortDiscovery.h"
#include "serial/PortScan.h"
#include "serial/SerialPort.h"
#include "serial/Util.h"
#include "serial/win32/DevicePath.h"
#include "support/MemoryConsole.h"

namespace zelk {
namespace {

int PortFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    return value == nullptr ? 0 : std::atoi(value);
}

#define REQUIRE_PORT(variable, port)                                   \
    const int port = PortFromEnvironment(variable);                    \
    if (port == 0) {                                                   \
        GTEST_SKIP() << variable << " names no simulated module port"; \
    }

class ComPortTest : public ::testing::Test {
  protected:
    void SetUp() override { SetComPortDevices({}); }
    void TearDown() override { CloseComPort(); }
};

double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& time) {
        ULARGE_INTEGER value;
        value.LowPart = time.dwLowDateTime;
        value.HighPart = time.dwHighDateTime;
        return static_cast<double>(value.QuadPart) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

double NowSeconds() {
    LARGE_INTEGER count, frequency;
    ::QueryPerformanceCounter(&count);
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

TEST_F(ComPortTest, NoPortReadsAndWritesFailWithTheNullAndTheInvalidHandleAlike) {
    std::uint8_t byte = 0;
    // The program starts with the null handle...
    EXPECT_TRUE(CloseComPort());
    EXPECT_EQ(ReadComPort(&byte, 1), -3);
    EXPECT_EQ(WriteComPort(&byte, 1), -3);
    // ...and a failed open leaves the invalid handle value.
    EXPECT_FALSE(OpenModulePort(59));
    EXPECT_EQ(ReadComPort(&byte, 1), -3);
    EXPECT_EQ(WriteComPort(&byte, 1), -3);
    EXPECT_TRUE(CloseComPort());
}

TEST_F(ComPortTest, AFailedOpenSaysWhy) {
    EXPECT_FALSE(OpenModulePort(59));
    EXPECT_EQ(OpenFailureText(),
              "cannot open COM59 (\\\\.\\COM59): the device is not there; check that the adapter "
              "is plugged in, then open the port list again");
    EXPECT_FALSE(OpenModulePort(0));
    EXPECT_EQ(OpenFailureText(), "cannot open a port: no port is chosen; pick one in the port box");
}

// What the second program ends with when its expectation held: a skipped or missing test
// would end with 0.
constexpr DWORD kChildHeld = 42;

// Runs this test program again, as a second program, for ComPortChild.OpensAsTold; its exit
// code.
DWORD RunSecondProgram(int port, const char* expect) {
    char self[MAX_PATH];
    ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    ::SetEnvironmentVariableA("ZELK_TEST_CHILD_COM", std::to_string(port).c_str());
    ::SetEnvironmentVariableA("ZELK_TEST_CHILD_EXPECT", expect);
    std::string command = std::string("\"") + self + "\" --gtest_filter=ComPortChild.OpensAsTold";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return 1000;
    }
    ::WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 1001;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::SetEnvironmentVariableA("ZELK_TEST_CHILD_COM", nullptr);
    return code;
}

TEST_F(ComPortTest, ASecondProgramIsRefusedUntilThePortIsClosed) {
    REQUIRE_PORT("ZELK_TEST_COM_QRT", port);
    ASSERT_TRUE(OpenModulePort(port)) << OpenFailureText();
    EXPECT_EQ(OpenFailureText(), "");
    EXPECT_EQ(RunSecondProgram(port, "held"), kChildHeld);

    // Reopening closes the first handle before it opens again.
    ASSERT_TRUE(OpenModulePort(port)) << OpenFailureText();
    ASSERT_TRUE(CloseComPort());
    EXPECT_EQ(RunSecondProgram(port, "free"), kChildHeld);
}

// The second program of the test above.
TEST(ComPortChild, OpensAsTold) {
    REQUIRE_PORT("ZELK_TEST_CHILD_COM", port);
    const std::string expect = std::getenv("ZELK_TEST_CHILD_EXPECT");
    if (expect == "held") {
        EXPECT_FALSE(OpenModulePort(port));
        EXPECT_EQ(OpenFailureText().find("cannot open COM"), 0u) << OpenFailureText();
        EXPECT_NE(OpenFailureText().find("in use by another program"), std::string::npos)
            << OpenFailureText();
    } else {
        EXPECT_TRUE(OpenModulePort(port)) << OpenFailureText();
    }
    CloseComPort();
    std::exit(HasFailure() ? 1 : static_cast<int>(kChildHeld));
}

// A host that records what the window would show.
class RecordingHost final : public OperationHost {
  public:
    bool ConfirmOperation() override { return true; }
    void BeginOperation() override { OpenModulePort(port); }
    void EndOperation() override {}
    void ShowStatus(std::string_view text) override { bar = text; }
    void ShowOutcomeDialog(std::string_view text) override { dialog = text; }

    int port = 0;
    std::string bar;
    std::string dialog;
};

struct Exchange {
    MemoryConsole console;
    ComPortIo io;
    ModuleProtocol protocol{console, io};
    RecordingHost host;

    Exchange(int port, bool qrt) {
        console.qrt = qrt;
        host.port = port;
    }
    // One command button: its bar text, and the dialog text (empty on success).
    std::pair<std::string, std::string> Press(Operation operation) {
        host.bar.clear();
        host.dialog.clear();
        RunCommandButton(host, protocol, operation);
        return {host.bar, host.dialog};
    }
};

TEST_F(ComPortTest, EveryCommandOfAHealthyQrtModuleSucceeds) {
    REQUIRE_PORT("ZELK_TEST_COM_QRT", port);
    Exchange exchange(port, true);
    for (const OperationInfo& info : SingleCommandOperations()) {
        const auto [bar, dialog] = exchange.Press(info.operation);
        EXPECT_EQ(bar, info.texts.success) << info.button;
        EXPECT_EQ(dialog, "") << info.button;
    }
    // The decoded replies reached the result memo; every frame written was answered.
    const auto& results = exchange.console.result.lines;
    EXPECT_NE(std::find(results.begin(), results.end(), "* VRB-1150"), results.end());
    EXPECT_NE(std::find(results.begin(), results.end(), "* Get MAC Address"), results.end());
    EXPECT_EQ(exchange.console.rx.lines.size(), exchange.console.tx.lines.size());
    EXPECT_EQ(exchange.console.MacText(5), "94");
}

TEST_F(ComPortTest, AZelkModuleRefusesTheQrtOnlyCommands) {
    REQUIRE_PORT("ZELK_TEST_COM_ZELK", port);
    Exchange exchange(port, false);
    const auto [versionBar, versionDialog] = exchange.Press(Operation::VersionCheck);
    EXPECT_EQ(versionBar, InfoOf(Operation::VersionCheck).texts.success);

    ASSERT_TRUE(OpenModulePort(port));
    EXPECT_EQ(RunOperation(exchange.protocol, Operation::LedTest), ResultNak);
    EXPECT_EQ(exchange.console.rx.lines.back(), "02 15 00 17 03 ");
}

TEST_F(ComPortTest, ASilentModuleTimesOutWithoutSpinning) {
    REQUIRE_PORT("ZELK_TEST_COM_SILENT", port);
    Exchange exchange(port, false);
    ASSERT_TRUE(OpenModulePort(port)) << OpenFailureText();

    const DWORD startTicks = ::GetTickCount();
    const double startCpu = CpuSeconds();
    const double startWall = NowSeconds();
    EXPECT_EQ(exchange.protocol.SendVersionCheck(), ResultTimeout);
    const double cpu = CpuSeconds() - startCpu;
    const double wall = NowSeconds() - startWall;
    EXPECT_GE(::GetTickCount() - startTicks, 1000u);
    EXPECT_TRUE(exchange.console.rx.lines.empty());
    std::cout << "figure: silent 1000 ms wait took " << static_cast<int>(wall * 1000) << " ms, CPU "
              << cpu * 1000 << " ms (" << 100.0 * cpu / wall << " %)\n";
    // The wait blocks in the driver: a poll that spun would take the whole core.
    EXPECT_LT(cpu / wall, 0.02) << "the wait used " << 100.0 * cpu / wall << " % of a core";
}

TEST_F(ComPortTest, ARepliesArrivalEndsTheWait) {
    REQUIRE_PORT("ZELK_TEST_COM_QRT", port);
    Exchange exchange(port, true);
    ASSERT_TRUE(OpenModulePort(port)) << OpenFailureText();
    // Round trips of the version check: write, the module's answer, the wait ending on it.
    std::vector<double> trips;
    for (int i = 0; i < 20; ++i) {
        const double start = NowSeconds();
        ASSERT_EQ(exchange.protocol.SendVersionCheck(), ResultOk);
        trips.push_back(NowSeconds() - start);
    }
    std::sort(trips.begin(), trips.end());
    std::cout << "figure: version check round trip, median " << trips[trips.size() / 2] * 1000
              << " ms, slowest " << trips.back() * 1000 << " ms\n";
    // The module answers at once: every wait ended on the reply, well before the 1000 ms
    // time-out, not when the time-out let the wait go.
    EXPECT_LT(trips.back(), 0.5) << "slowest round trip " << trips.back() * 1000 << " ms";
}

TEST_F(ComPortTest, AHangUpIsAPortError) {
    REQUIRE_PORT("ZELK_TEST_COM_HANGUP", port);
    Exchange exchange(port, false);
    ASSERT_TRUE(OpenModulePort(port)) << OpenFailureText();
    EXPECT_EQ(exchange.protocol.SendVersionCheck(), ResultPortError);
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadComPort(&byte, 1), -3);
}

using Bytes = std::vector<std::uint8_t>;

// The first `count` bytes that arrive on `port`, fewer when a second passes without one.
Bytes ReadArrived(SerialPort& port, std::size_t count) {
    Bytes bytes;
    while (bytes.size() < count) {
        port.WaitForInput(1000);
        std::uint8_t chunk[16];
        const int got = port.ReadWaiting(chunk, std::min(sizeof chunk, count - bytes.size()));
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

// As a station holds its fixtures: a port per module, open at once, the frames to both out
// before either reply is read.
TEST_F(ComPortTest, PortsOpenAtOnceEachGetTheirOwnModulesReply) {
    REQUIRE_PORT("ZELK_TEST_COM_QRT", qrt);
    REQUIRE_PORT("ZELK_TEST_COM_ZELK", zelk);
    SerialPort qrtLine, zelkLine;
    ASSERT_TRUE(qrtLine.OpenModuleLine(ComDevicePath(qrt))) << qrtLine.FailureReason();
    ASSERT_TRUE(zelkLine.OpenModuleLine(ComDevicePath(zelk))) << zelkLine.FailureReason();

    // The BIC mode check serves a QRT only: the QRT module answers it, the ZELK one refuses it.
    const Bytes bicCheck = BuildFrame(kBicModeCheckCode, {});
    ASSERT_EQ(qrtLine.Write(bicCheck.data(), bicCheck.size()), 1);
    ASSERT_EQ(zelkLine.Write(bicCheck.data(), bicCheck.size()), 1);
    EXPECT_EQ(ReadArrived(zelkLine, 5), (Bytes{0x02, 0x15, 0x00, 0x17, 0x03}));
    const Bytes qrtReply = ReadArrived(qrtLine, 6);
    ASSERT_EQ(qrtReply.size(), 6u) << HexBytes(qrtReply);
    EXPECT_EQ(qrtReply, BuildFrame(kBicModeCheckCode, Bytes{qrtReply[3]})) << HexBytes(qrtReply);

    // One closed, the other still answers, and still holds its port against another opener.
    ASSERT_TRUE(zelkLine.Close());
    ASSERT_EQ(qrtLine.Write(bicCheck.data(), bicCheck.size()), 1);
    EXPECT_EQ(ReadArrived(qrtLine, 6), qrtReply);
    SerialPort again;
    EXPECT_FALSE(again.OpenModuleLine(ComDevicePath(qrt)));
    EXPECT_EQ(again.FailureReason().find("in use by another program"), 0u) << again.FailureReason();
    EXPECT_TRUE(zelkLine.OpenModuleLine(ComDevicePath(zelk))) << zelkLine.FailureReason();
}

TEST_F(ComPortTest, TheRegistryListsTheMappedPortsWithTheirDevices) {
    REQUIRE_PORT("ZELK_TEST_COM_QRT", port);
    const std::vector<SystemPort> ports = ListMachinePorts();
    const std::string name = "COM" + std::to_string(port);
    const auto found = std::find_if(ports.begin(), ports.end(),
                                    [&](const SystemPort& p) { return p.name == name; });
    ASSERT_NE(found, ports.end()) << name << " is missing from SERIALCOMM";
    EXPECT_EQ(found->resolved.rfind("\\Device\\", 0), 0u) << found->resolved;

    PortScan scan;
    const std::vector<std::string> box = scan.ScanComPorts(ports);
    EXPECT_NE(std::find(box.begin(), box.end(), TwoDigitPortName(port)), box.end());
}

}  // namespace
}  // namespace zelk
