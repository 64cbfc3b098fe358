// The Win32 serial backend against simulated drivers behind its system-call seam: each failing
// step of the open, line errors, partial writes and the byte a wait holds back, which real COM
// ports (and Wine's) produce only when they please; then several SerialPorts open at once, each
// on a driver of its own. The same tests run on Linux, against the stand-in for <windows.h>, and
// in the Windows build under Wine, against the real one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "serial/OpenFailure.h"
#include "serial/SerialPort.h"
#include "serial/Util.h"
#include "serial/win32/SystemCalls.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Call {
    CreateFile,
    GetCommState,
    SetCommState,
    SetCommTimeouts,
    PurgeComm,
    SetupComm,
    ClearCommError,
    ReadFile,
    WriteFile
};

// One COM port's driver, as far as the backend can see it.
struct Driver {
    // What the next call of a kind does: fail with this error.
    std::map<Call, DWORD> failing;
    // Names claimed by another program.
    std::set<std::string> claimedElsewhere;

    std::deque<std::uint8_t> input;     // arrived, waiting to be read
    std::deque<std::uint8_t> arriving;  // arrives while a read blocks for it
    DWORD lineErrors = 0;               // reported (and cleared) by the next ClearCommError
    DWORD writeChunk = MAXDWORD;        // the most one WriteFile takes; 0: the write times out

    // What the backend did.
    std::string openedPath;
    DWORD access = 0, shareMode = 1, creation = 0, flags = 1;
    std::optional<DCB> settings;
    COMMTIMEOUTS timeouts{};
    std::vector<DWORD> purges;
    DWORD inputQueue = 0, outputQueue = 0;
    Bytes sent;
    std::optional<COMMTIMEOUTS> blockingReadTimeouts;  // those of the latest read that blocked
    std::set<HANDLE> open;        // the handles to the port and to the claims on its name
    HANDLE portHandle = nullptr;  // the latest handle the port was opened with
};

// The simulated machine: a driver for each path listed, and one for every other path (none:
// such a path names no device).
std::map<std::string, Driver*> driversByPath;
Driver* driver = nullptr;
// Which driver each handle handed out belongs to, and the names of the claims among them.
std::map<HANDLE, Driver*> owners;
std::map<HANDLE, std::string> claimNames;
std::uintptr_t nextHandle = 0x1000;
DWORD lastError = 0;

constexpr DWORD kInvalidHandle = 6;  // ERROR_INVALID_HANDLE
const std::string kClaimPrefix = "Local\\zelk-qrt-master-port-";

Driver* DriverOfPath(const std::string& path) {
    const auto found = driversByPath.find(path);
    return found != driversByPath.end() ? found->second : driver;
}

HANDLE NewHandle(Driver& owner) {
    const HANDLE handle = reinterpret_cast<HANDLE>(nextHandle);
    nextHandle += 0x10;
    owner.open.insert(handle);
    owners[handle] = &owner;
    return handle;
}

// True (with the error as the last error) when the call is set to fail.
bool Fails(const Driver& port, Call call) {
    const auto found = port.failing.find(call);
    if (found == port.failing.end()) {
        return false;
    }
    lastError = found->second;
    return true;
}

// The driver of an open port handle; none (the last error set) for any other handle.
Driver* OpenPort(HANDLE handle) {
    const auto owner = owners.find(handle);
    if (owner == owners.end() || claimNames.count(handle) > 0 ||
        owner->second->open.count(handle) == 0) {
        lastError = kInvalidHandle;
        return nullptr;
    }
    return owner->second;
}

// The driver of an open port handle whose call of this kind does not fail.
Driver* Serving(HANDLE handle, Call call) {
    Driver* port = OpenPort(handle);
    return port != nullptr && !Fails(*port, call) ? port : nullptr;
}

bool ClaimIsHeld(const std::string& name) {
    return std::any_of(claimNames.begin(), claimNames.end(),
                       [&](const auto& claim) { return claim.second == name; });
}

// Moves what has arrived while a read blocked: the first byte ends the read.
DWORD TakeInput(Driver& port, std::uint8_t* buffer, DWORD count) {
    DWORD taken = 0;
    while (taken < count && !port.input.empty()) {
        buffer[taken++] = port.input.front();
        port.input.pop_front();
    }
    return taken;
}

win32::SystemCalls DriverCalls() {
    return win32::SystemCalls{
        [](const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
            Driver* port = DriverOfPath(path);
            if (port == nullptr) {
                lastError = ERROR_FILE_NOT_FOUND;
                return INVALID_HANDLE_VALUE;
            }
            port->openedPath = path;
            port->access = access;
            port->shareMode = share;
            port->creation = creation;
            port->flags = flags;
            if (Fails(*port, Call::CreateFile)) {
                return INVALID_HANDLE_VALUE;
            }
            // Like Wine's COM ports on Unix devices, the driver lets a second handle in: only
            // the claim keeps a second opener out.
            port->portHandle = NewHandle(*port);
            return port->portHandle;
        },
        [](HANDLE handle, DCB* settings) -> BOOL {
            Driver* port = Serving(handle, Call::GetCommState);
            if (port == nullptr) {
                return FALSE;
            }
            *settings = port->settings.value_or(DCB{});
            return TRUE;
        },
        [](HANDLE handle, DCB* settings) -> BOOL {
            Driver* port = Serving(handle, Call::SetCommState);
            if (port == nullptr) {
                return FALSE;
            }
            // Windows refuses these records; Wine takes them.
            if (!settings->fBinary || settings->XonChar == settings->XoffChar) {
                lastError = ERROR_INVALID_PARAMETER;
                return FALSE;
            }
            port->settings = *settings;
            return TRUE;
        },
        [](HANDLE handle, COMMTIMEOUTS* timeouts) -> BOOL {
            Driver* port = Serving(handle, Call::SetCommTimeouts);
            if (port == nullptr) {
                return FALSE;
            }
            port->timeouts = *timeouts;
            return TRUE;
        },
        [](HANDLE handle, DWORD flags) -> BOOL {
            Driver* port = Serving(handle, Call::PurgeComm);
            if (port == nullptr) {
                return FALSE;
            }
            port->purges.push_back(flags);
            if ((flags & PURGE_RXCLEAR) != 0) {
                port->input.clear();
            }
            return TRUE;
        },
        [](HANDLE handle, DWORD inputQueueBytes, DWORD outputQueueBytes) -> BOOL {
            Driver* port = Serving(handle, Call::SetupComm);
            if (port == nullptr) {
                return FALSE;
            }
            port->inputQueue = inputQueueBytes;
            port->outputQueue = outputQueueBytes;
            return TRUE;
        },
        [](HANDLE handle, DWORD* errors, COMSTAT* status) -> BOOL {
            Driver* port = Serving(handle, Call::ClearCommError);
            if (port == nullptr) {
                return FALSE;
            }
            *errors = port->lineErrors;
            port->lineErrors = 0;
            *status = COMSTAT{};
            status->cbInQue = static_cast<DWORD>(port->input.size());
            return TRUE;
        },
        [](HANDLE handle, void* buffer, DWORD count, DWORD* read) -> BOOL {
            *read = 0;
            Driver* port = Serving(handle, Call::ReadFile);
            if (port == nullptr) {
                return FALSE;
            }
            // Nothing queued: the read blocks under its time-outs, for what arrives meanwhile.
            if (port->input.empty()) {
                port->blockingReadTimeouts = port->timeouts;
                if (!port->arriving.empty()) {
                    port->input.swap(port->arriving);
                }
            }
            *read = TakeInput(*port, static_cast<std::uint8_t*>(buffer), count);
            return TRUE;
        },
        [](HANDLE handle, const void* buffer, DWORD count, DWORD* written) -> BOOL {
            *written = 0;
            Driver* port = Serving(handle, Call::WriteFile);
            if (port == nullptr) {
                return FALSE;
            }
            *written = std::min(count, port->writeChunk);
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            port->sent.insert(port->sent.end(), bytes, bytes + *written);
            return TRUE;
        },
        [](HANDLE handle) -> BOOL {
            const auto owner = owners.find(handle);
            if (owner == owners.end() || owner->second->open.erase(handle) == 0) {
                lastError = kInvalidHandle;
                return FALSE;
            }
            claimNames.erase(handle);
            return TRUE;
        },
        // The claim on a listed path's name belongs to that path's driver, any other to the
        // driver of every other path.
        [](const char* name) {
            Driver* port = driver;
            for (const auto& [path, listed] : driversByPath) {
                if (name == kClaimPrefix + path) {
                    port = listed;
                }
            }
            lastError = port->claimedElsewhere.count(name) > 0 || ClaimIsHeld(name)
                            ? ERROR_ALREADY_EXISTS
                            : 0;
            const HANDLE claim = NewHandle(*port);
            claimNames[claim] = name;
            return claim;
        },
        [] { return lastError; },
        [](DWORD error, char* text, DWORD size) -> DWORD {
            static const std::map<DWORD, std::string> texts{
                {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
                {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
            };
            const auto found = texts.find(error);
            if (found == texts.end() || found->second.size() >= size) {
                return 0;
            }
            std::memcpy(text, found->second.c_str(), found->second.size() + 1);
            return static_cast<DWORD>(found->second.size());
        },
    };
}

class Win32PortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        driver = &driver_;
        driversByPath.clear();
        owners.clear();
        claimNames.clear();
        lastError = 0;
        saved_ = win32::Sys();
        win32::Sys() = DriverCalls();
        SetComPortDevices({});
    }
    void TearDown() override {
        CloseComPort();
        win32::Sys() = saved_;
        driver = nullptr;
    }

    // Opens COM5 as the tool does; the driver is then at a clean start.
    void Open() {
        ASSERT_TRUE(OpenModulePort(5)) << OpenFailureText();
        driver_.purges.clear();
    }
    // What one ReadComPortWaiting of up to eight bytes gives: the bytes, or the -3 or 0.
    static std::pair<int, Bytes> Read() {
        Bytes buffer(8);
        const int got = ReadComPortWaiting(buffer.data(), buffer.size());
        buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return {got, buffer};
    }

    Driver driver_;

  private:
    win32::SystemCalls saved_{};
};

TEST_F(Win32PortTest, TheOpenAsksForAnExistingDeviceExclusivelyAndSetsItUp) {
    struct Case {
        int port;
        std::string path;
    };
    for (const Case& c : {Case{5, "COM5"}, Case{9, "COM9"}, Case{10, "\\\\.\\COM10"}}) {
        ASSERT_TRUE(OpenModulePort(c.port)) << OpenFailureText();
        EXPECT_EQ(driver_.openedPath, c.path);
    }
    EXPECT_EQ(driver_.access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(driver_.shareMode, 0u);
    EXPECT_EQ(driver_.creation, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(driver_.flags, 0u);  // synchronous
    EXPECT_EQ(driver_.inputQueue, 4096u);
    EXPECT_EQ(driver_.outputQueue, 512u);
    EXPECT_EQ(driver_.purges.back(), 0x0Fu);
    // Reads return at once with what is queued; a write gives up after 2 s.
    EXPECT_EQ(driver_.timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(driver_.timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(driver_.timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(driver_.timeouts.WriteTotalTimeoutConstant, 2000u);

    // Reopening closed the earlier handles: one port handle and one claim are open.
    EXPECT_EQ(driver_.open.size(), 2u);
    EXPECT_TRUE(CloseComPort());
    EXPECT_TRUE(driver_.open.empty());
}

struct LineCase {
    std::uint8_t baud, dataBits, stopBits, parity;  // indices, as OpenComPort takes them
    DWORD baudRate;
    BYTE byteSize, stopBitsCode, parityCode;
};

// The record is built from zero each time: only the fields below may be set. The tables of the
// four indices leave a field 0 for an index outside them.
TEST_F(Win32PortTest, TheLineSettingsRecordIsTheIndicesOnTopOfARecordSetCommStateAccepts) {
    for (const LineCase& c : {
             LineCase{6, 1, 0, 2, 115200, 8, ONESTOPBIT, NOPARITY},  // what the tool always asks
             LineCase{0, 0, 1, 0, 2400, 7, TWOSTOPBITS, ODDPARITY},
             LineCase{5, 1, 0, 1, 57600, 8, ONESTOPBIT, EVENPARITY},
             LineCase{7, 2, 2, 3, 0, 0, 0, 0},
         }) {
        SCOPED_TRACE(c.baudRate);
        driver_.settings.reset();
        ASSERT_TRUE(OpenComPort(5, c.baud, c.dataBits, c.stopBits, c.parity));
        ASSERT_TRUE(driver_.settings.has_value());
        const DCB& dcb = *driver_.settings;
        EXPECT_EQ(dcb.DCBlength, 28u);
        EXPECT_EQ(dcb.BaudRate, c.baudRate);
        EXPECT_EQ(dcb.ByteSize, c.byteSize);
        EXPECT_EQ(dcb.StopBits, c.stopBitsCode);
        EXPECT_EQ(dcb.Parity, c.parityCode);
        // SetCommState refuses a record without binary mode or with equal XON and XOFF
        // characters; flow control stays off, so neither character is ever acted on.
        EXPECT_EQ(dcb.fBinary, 1u);
        EXPECT_EQ(dcb.XonChar, 0x11);
        EXPECT_EQ(dcb.XoffChar, 0x13);

        DCB rest = dcb;
        rest.DCBlength = 0;
        rest.BaudRate = 0;
        rest.ByteSize = rest.StopBits = rest.Parity = 0;
        rest.fBinary = 0;
        rest.XonChar = rest.XoffChar = 0;
        // No flow control, DTR and RTS off, no parity checking or error character, no abort on
        // error, no special characters.
        const DCB zero{};
        EXPECT_EQ(std::memcmp(&rest, &zero, sizeof(DCB)), 0);
    }
}

struct OpenStep {
    const char* name;
    std::optional<Call> failing;  // none: the port's name is claimed by another program
    DWORD error;
    bool opens;
    std::string reason;  // after "cannot open COM05 (COM5): "
};

void PrintTo(const OpenStep& step, std::ostream* out) {
    *out << step.name;
}

class Win32OpenStepTest : public Win32PortTest, public ::testing::WithParamInterface<OpenStep> {};

TEST_P(Win32OpenStepTest, AFailingStepLeavesNoPortAndSaysWhy) {
    const OpenStep& step = GetParam();
    if (step.failing) {
        driver_.failing[*step.failing] = step.error;
    } else {
        driver_.claimedElsewhere.insert("Local\\zelk-qrt-master-port-COM5");
    }
    EXPECT_EQ(OpenModulePort(5), step.opens);
    EXPECT_EQ(OpenFailureText(),
              step.reason.empty() ? "" : "cannot open COM05 (COM5): " + step.reason);

    std::uint8_t byte = 0x02;
    if (step.opens) {
        EXPECT_EQ(WriteComPort(&byte, 1), 1);
        EXPECT_EQ(driver_.open.size(), 2u);
    } else {
        // Nothing is left open, and there is no port to use.
        EXPECT_TRUE(driver_.open.empty());
        EXPECT_EQ(ReadComPort(&byte, 1), -3);
        EXPECT_EQ(WriteComPort(&byte, 1), -3);
        EXPECT_TRUE(driver_.sent.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, Win32OpenStepTest,
    ::testing::Values(
        OpenStep{"Missing", Call::CreateFile, ERROR_FILE_NOT_FOUND, false,
                 "the device is not there; check that the adapter is plugged in, then open the "
                 "port list again"},
        OpenStep{"HeldByAnotherHandle", Call::CreateFile, ERROR_ACCESS_DENIED, false,
                 "in use by another program; close the port there and try again"},
        OpenStep{"OtherCreateError", Call::CreateFile, ERROR_GEN_FAILURE, false,
                 "a device attached to the system is not functioning"},
        OpenStep{"ClaimedByAnotherTool", std::nullopt, 0, false,
                 "in use by another program (another ZELK / QRT Master releases it with "
                 "\"Close\"); close the port there and try again"},
        OpenStep{"NoLineSettings", Call::GetCommState, ERROR_GEN_FAILURE, false,
                 "not a serial port"},
        OpenStep{"SettingsRefused", Call::SetCommState, ERROR_INVALID_PARAMETER, false,
                 "setting the line failed: the parameter is incorrect"},
        OpenStep{"TimeoutsRefused", Call::SetCommTimeouts, 1234, false,
                 "setting the time-outs failed: system error 1234"},
        // The purge and the queue sizes are requests whose refusal harms nothing.
        OpenStep{"PurgeRefused", Call::PurgeComm, ERROR_GEN_FAILURE, true, ""},
        OpenStep{"QueueSizesRefused", Call::SetupComm, ERROR_GEN_FAILURE, true, ""}),
    [](const auto& each) { return std::string(each.param.name); });

TEST_F(Win32PortTest, ALineErrorFailsOneReadAndLeavesTheBytesQueued) {
    Open();
    for (DWORD error : {CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_RXOVER, CE_BREAK}) {
        driver_.input = {0x02, 0x01};
        driver_.lineErrors = error;
        EXPECT_EQ(Read(), std::make_pair(-3, Bytes{})) << error;
        EXPECT_EQ(Read(), std::make_pair(2, Bytes{0x02, 0x01})) << error;
    }
}

TEST_F(Win32PortTest, ALineErrorMetByAWaitFailsTheNextReadOnce) {
    Open();
    driver_.lineErrors = CE_FRAME;
    WaitComPortInput(1000);
    // The wait's ClearCommError took the error off the port; the read still reports it.
    EXPECT_EQ(driver_.lineErrors, 0u);
    EXPECT_EQ(Read().first, -3);
    EXPECT_EQ(Read().first, 0);
}

TEST_F(Win32PortTest, AWaitEndsOnTheFirstByteAndHoldsItForTheNextRead) {
    Open();
    driver_.arriving = {0x02, 0x01, 0x04};
    WaitComPortInput(1000);
    // The read blocked in the driver until a byte came, no longer than the wait.
    ASSERT_TRUE(driver_.blockingReadTimeouts.has_value());
    EXPECT_EQ(driver_.blockingReadTimeouts->ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(driver_.blockingReadTimeouts->ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(driver_.blockingReadTimeouts->ReadTotalTimeoutConstant, 1000u);

    // The held byte comes first, then what is queued behind it.
    EXPECT_EQ(Read(), std::make_pair(3, Bytes{0x02, 0x01, 0x04}));
    EXPECT_EQ(Read(), std::make_pair(0, Bytes{}));

    // One at a time, as reception asks.
    driver_.arriving = {0x03, 0x05};
    WaitComPortInput(1000);
    std::uint8_t byte = 0;
    EXPECT_EQ(ReadComPort(&byte, 1), 1);
    EXPECT_EQ(byte, 0x03);
    EXPECT_EQ(ReadComPort(&byte, 1), 1);
    EXPECT_EQ(byte, 0x05);
    EXPECT_EQ(ReadComPort(&byte, 1), 0);
}

TEST_F(Win32PortTest, AWaitThatSeesInputQueuedOrNothingArrivingHoldsNothing) {
    Open();
    driver_.input = {0x02};
    WaitComPortInput(1000);
    EXPECT_FALSE(driver_.blockingReadTimeouts.has_value());  // no read: the byte is there
    EXPECT_EQ(Read(), std::make_pair(1, Bytes{0x02}));

    WaitComPortInput(1000);  // nothing arrives within the wait
    EXPECT_TRUE(driver_.blockingReadTimeouts.has_value());
    EXPECT_EQ(Read(), std::make_pair(0, Bytes{}));
}

TEST_F(Win32PortTest, AWriteDiscardsTheHeldByteAndTheQueue) {
    Open();
    driver_.arriving = {0x02, 0x01};
    WaitComPortInput(1000);
    const Bytes frame{0x02, 0x01, 0x00, 0x03, 0x03};
    ASSERT_EQ(WriteComPort(frame.data(), frame.size()), 1);
    // A late reply to an earlier frame is never taken for the reply to this one.
    EXPECT_EQ(driver_.purges, std::vector<DWORD>{0x0F});
    EXPECT_EQ(Read(), std::make_pair(0, Bytes{}));
}

TEST_F(Win32PortTest, AFailedWaitFailsEveryReadUntilTheNextOpen) {
    for (Call failing : {Call::ClearCommError, Call::ReadFile}) {
        Open();
        driver_.failing[failing] = ERROR_GEN_FAILURE;
        WaitComPortInput(1000);
        driver_.failing.clear();
        driver_.input = {0x02};
        EXPECT_EQ(Read().first, -3);
        EXPECT_EQ(Read().first, -3);
    }
    Open();
    driver_.input = {0x02};
    EXPECT_EQ(Read(), std::make_pair(1, Bytes{0x02}));
}

TEST_F(Win32PortTest, AWriteTheDriverTakesInPartsIsContinued) {
    Open();
    driver_.writeChunk = 3;
    const Bytes frame{0x02, 0x30, 0x01, 0x00, 0x33, 0x03, 0x7F};
    EXPECT_EQ(WriteComPort(frame.data(), frame.size()), 1);
    EXPECT_EQ(driver_.sent, frame);
}

TEST_F(Win32PortTest, AWriteTheDriverRefusesOrTakesNothingOfFails) {
    Open();
    const Bytes frame{0x02, 0x01, 0x00, 0x03, 0x03};
    driver_.failing[Call::WriteFile] = ERROR_GEN_FAILURE;
    EXPECT_EQ(WriteComPort(frame.data(), frame.size()), -3);
    driver_.failing.clear();
    driver_.writeChunk = 0;  // nothing taken within the write time-out
    EXPECT_EQ(WriteComPort(frame.data(), frame.size()), -3);
}

TEST_F(Win32PortTest, ARefusedCloseKeepsThePort) {
    Open();
    const HANDLE port = driver_.portHandle;
    driver_.open.erase(port);  // the system refuses to close it
    EXPECT_FALSE(CloseComPort());
    driver_.open.insert(port);
    driver_.input = {0x02};
    EXPECT_EQ(Read(), std::make_pair(1, Bytes{0x02}));
    EXPECT_TRUE(CloseComPort());
}

// A --device path, or a port discovery found under another name, is opened as named; the COM
// name is only the fallback.
TEST_F(Win32PortTest, ADeviceNamedForAPortIsOpenedInPlaceOfItsComName) {
    SetComPortDevices({{1, "\\\\.\\COM13"}});
    ASSERT_TRUE(OpenModulePort(1)) << OpenFailureText();
    EXPECT_EQ(driver_.openedPath, "\\\\.\\COM13");

    driver_.failing[Call::CreateFile] = ERROR_FILE_NOT_FOUND;
    EXPECT_FALSE(OpenModulePort(1));
    EXPECT_EQ(
        OpenFailureText(),
        "cannot open COM01 (\\\\.\\COM13): the device is not there; check that the adapter is "
        "plugged in, then open the port list again");
    EXPECT_FALSE(OpenModulePort(2));
    EXPECT_EQ(driver_.openedPath, "COM2");
}

// What one ReadWaiting of up to eight bytes gives: the bytes, or the -3 or 0.
std::pair<int, Bytes> ReadOf(SerialPort& port) {
    Bytes buffer(8);
    const int got = port.ReadWaiting(buffer.data(), buffer.size());
    buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return {got, buffer};
}

// Two COM ports of one machine, each with a driver of its own, as a station holds its fixtures.
class Win32SerialPortsTest : public Win32PortTest {
  protected:
    void SetUp() override {
        Win32PortTest::SetUp();
        driver = nullptr;  // no device but these two
        driversByPath = {{"COM5", &com5_}, {"COM6", &com6_}};
    }
    // While the simulated drivers still stand behind the seam.
    void TearDown() override {
        first_.Close();
        second_.Close();
        Win32PortTest::TearDown();
    }

    // Opens both as a station does.
    void OpenBoth() {
        ASSERT_TRUE(first_.OpenModuleLine("COM5")) << first_.FailureReason();
        ASSERT_TRUE(second_.OpenModuleLine("COM6")) << second_.FailureReason();
    }

    Driver com5_, com6_;
    SerialPort first_, second_;
};

TEST_F(Win32SerialPortsTest, PortsOpenAtOnceKeepTheirHandlesBytesAndFailuresApart) {
    OpenBoth();
    // Each holds a handle and a claim of its own.
    EXPECT_NE(com5_.portHandle, com6_.portHandle);
    EXPECT_EQ(com5_.open.size(), 2u);
    EXPECT_EQ(com6_.open.size(), 2u);

    const Bytes toFirst{0x02, 0xA0, 0x00, 0xA2, 0x03};
    const Bytes toSecond{0x02, 0xC0, 0x00, 0xC2, 0x03};
    ASSERT_EQ(first_.Write(toFirst.data(), toFirst.size()), 1);
    ASSERT_EQ(second_.Write(toSecond.data(), toSecond.size()), 1);
    EXPECT_EQ(com5_.sent, toFirst);
    EXPECT_EQ(com6_.sent, toSecond);

    // The byte one port's wait holds back is handed out by that port only.
    com5_.arriving = {0x41, 0x42};
    com6_.input = {0x61};
    first_.WaitForInput(1000);
    EXPECT_EQ(ReadOf(second_), std::make_pair(1, Bytes{0x61}));
    EXPECT_EQ(ReadOf(first_), std::make_pair(2, Bytes{0x41, 0x42}));

    // A line error met by one port's wait, and a wait that failed on the other, each fail their
    // own port's reads as they would with one port open.
    com5_.lineErrors = CE_FRAME;
    first_.WaitForInput(1000);
    com6_.failing[Call::ReadFile] = ERROR_GEN_FAILURE;
    second_.WaitForInput(1000);
    com6_.failing.clear();
    com5_.input = {0x43};
    com6_.input = {0x63};
    EXPECT_EQ(ReadOf(first_).first, -3);
    EXPECT_EQ(ReadOf(first_), std::make_pair(1, Bytes{0x43}));
    EXPECT_EQ(ReadOf(second_).first, -3);
    EXPECT_EQ(ReadOf(second_).first, -3);
}

TEST_F(Win32SerialPortsTest, ClosingOnePortLeavesTheOtherWorking) {
    OpenBoth();
    ASSERT_TRUE(first_.Close());
    EXPECT_TRUE(com5_.open.empty());  // its handle and its claim
    EXPECT_EQ(com6_.open.size(), 2u);

    const Bytes frame{0x02, 0xA0, 0x00, 0xA2, 0x03};
    EXPECT_EQ(first_.Write(frame.data(), frame.size()), -3);
    EXPECT_EQ(second_.Write(frame.data(), frame.size()), 1);
    EXPECT_EQ(com6_.sent, frame);
    com6_.arriving = {0x62};
    second_.WaitForInput(1000);
    EXPECT_EQ(ReadOf(second_), std::make_pair(1, Bytes{0x62}));

    EXPECT_TRUE(first_.OpenModuleLine("COM5")) << first_.FailureReason();
}

TEST_F(Win32SerialPortsTest, ASecondOpenerOfAHeldPortIsRefusedByTheClaimAndHarmsNothing) {
    ASSERT_TRUE(first_.OpenModuleLine("COM5"));
    EXPECT_FALSE(second_.OpenModuleLine("COM5"));
    EXPECT_FALSE(second_.IsOpen());
    EXPECT_EQ(second_.FailureReason(),
              "in use by another program (another ZELK / QRT Master releases it with \"Close\"); "
              "close the port there and try again");
    EXPECT_EQ(first_.FailureReason(), "");
    // The refused open closed its own handles only.
    EXPECT_EQ(com5_.open.size(), 2u);
    com5_.input = {0x41};
    EXPECT_EQ(ReadOf(first_), std::make_pair(1, Bytes{0x41}));

    com6_.failing[Call::CreateFile] = ERROR_FILE_NOT_FOUND;
    EXPECT_FALSE(second_.OpenModuleLine("COM6"));
    EXPECT_EQ(second_.FailureReason(), kDeviceMissing);
    EXPECT_TRUE(first_.IsOpen());

    ASSERT_TRUE(first_.Close());
    EXPECT_TRUE(second_.OpenModuleLine("COM5")) << second_.FailureReason();
}

TEST_F(Win32SerialPortsTest, AMovedPortKeepsItsHeldByteAndItsClaim) {
    {
        SerialPort original;
        ASSERT_TRUE(original.OpenModuleLine("COM5"));
        com5_.arriving = {0x41};
        original.WaitForInput(1000);
        first_ = std::move(original);
        EXPECT_FALSE(original.IsOpen());
    }
    EXPECT_EQ(com5_.open.size(), 2u);
    EXPECT_EQ(ReadOf(first_), std::make_pair(1, Bytes{0x41}));
    EXPECT_FALSE(second_.OpenModuleLine("COM5"));

    first_ = SerialPort();
    EXPECT_TRUE(com5_.open.empty());
    EXPECT_TRUE(second_.OpenModuleLine("COM5")) << second_.FailureReason();
}

// Nothing waits on a COM port and a descriptor together: a wait that is given a wake descriptor
// is cut short so that its caller looks at the stop request often.
TEST_F(Win32SerialPortsTest, AWaitGivenAWakeDescriptorLastsOneSliceAtMost) {
    struct Case {
        std::uint32_t milliseconds;
        int wakeDescriptor;
        DWORD blockedFor;
    };
    ASSERT_TRUE(first_.OpenModuleLine("COM5"));
    for (const Case& c :
         {Case{1000, 7, SerialPort::kWakeSliceMs}, Case{20, 7, 20}, Case{1000, -1, 1000}}) {
        com5_.blockingReadTimeouts.reset();
        first_.WaitForInput(c.milliseconds, c.wakeDescriptor);
        ASSERT_TRUE(com5_.blockingReadTimeouts.has_value());
        EXPECT_EQ(com5_.blockingReadTimeouts->ReadTotalTimeoutConstant, c.blockedFor)
            << c.milliseconds << " ms, descriptor " << c.wakeDescriptor;
    }
}

}  // namespace
}  // namespace zelk
