// The Win32 serial backend against a simulated driver behind its system-call seam: each failing
// step of the open, line errors, partial writes and the byte a wait holds back, which real COM
// ports (and Wine's) produce only when they please. The same tests run on Linux, against the
// stand-in for <windows.h>, and in the Windows build under Wine, against the real one.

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
    std::set<HANDLE> open;                             // the port's handle and the claim's
    DWORD lastError = 0;
};

Driver* driver = nullptr;

HANDLE PortHandle() {
    return reinterpret_cast<HANDLE>(std::uintptr_t{0x1000});
}
HANDLE ClaimHandle() {
    return reinterpret_cast<HANDLE>(std::uintptr_t{0x2000});
}

// True (with the error as the last error) when the call is set to fail.
bool Fails(Call call) {
    const auto found = driver->failing.find(call);
    if (found == driver->failing.end()) {
        return false;
    }
    driver->lastError = found->second;
    return true;
}

bool IsOpenPort(HANDLE handle) {
    return handle == PortHandle() && driver->open.count(handle) > 0;
}

// Moves what has arrived while a read blocked: the first byte ends the read.
DWORD TakeInput(std::uint8_t* buffer, DWORD count) {
    DWORD taken = 0;
    while (taken < count && !driver->input.empty()) {
        buffer[taken++] = driver->input.front();
        driver->input.pop_front();
    }
    return taken;
}

win32::SystemCalls DriverCalls() {
    return win32::SystemCalls{
        [](const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
            driver->openedPath = path;
            driver->access = access;
            driver->shareMode = share;
            driver->creation = creation;
            driver->flags = flags;
            if (Fails(Call::CreateFile)) {
                return INVALID_HANDLE_VALUE;
            }
            driver->open.insert(PortHandle());
            return PortHandle();
        },
        [](HANDLE port, DCB* settings) -> BOOL {
            if (Fails(Call::GetCommState) || !IsOpenPort(port)) {
                return FALSE;
            }
            *settings = driver->settings.value_or(DCB{});
            return TRUE;
        },
        [](HANDLE port, DCB* settings) -> BOOL {
            if (Fails(Call::SetCommState) || !IsOpenPort(port)) {
                return FALSE;
            }
            // Windows refuses these records; Wine takes them.
            if (!settings->fBinary || settings->XonChar == settings->XoffChar) {
                driver->lastError = ERROR_INVALID_PARAMETER;
                return FALSE;
            }
            driver->settings = *settings;
            return TRUE;
        },
        [](HANDLE port, COMMTIMEOUTS* timeouts) -> BOOL {
            if (Fails(Call::SetCommTimeouts) || !IsOpenPort(port)) {
                return FALSE;
            }
            driver->timeouts = *timeouts;
            return TRUE;
        },
        [](HANDLE port, DWORD flags) -> BOOL {
            if (Fails(Call::PurgeComm) || !IsOpenPort(port)) {
                return FALSE;
            }
            driver->purges.push_back(flags);
            if ((flags & PURGE_RXCLEAR) != 0) {
                driver->input.clear();
            }
            return TRUE;
        },
        [](HANDLE port, DWORD inputQueueBytes, DWORD outputQueueBytes) -> BOOL {
            if (Fails(Call::SetupComm) || !IsOpenPort(port)) {
                return FALSE;
            }
            driver->inputQueue = inputQueueBytes;
            driver->outputQueue = outputQueueBytes;
            return TRUE;
        },
        [](HANDLE port, DWORD* errors, COMSTAT* status) -> BOOL {
            if (Fails(Call::ClearCommError) || !IsOpenPort(port)) {
                return FALSE;
            }
            *errors = driver->lineErrors;
            driver->lineErrors = 0;
            *status = COMSTAT{};
            status->cbInQue = static_cast<DWORD>(driver->input.size());
            return TRUE;
        },
        [](HANDLE port, void* buffer, DWORD count, DWORD* read) -> BOOL {
            *read = 0;
            if (Fails(Call::ReadFile) || !IsOpenPort(port)) {
                return FALSE;
            }
            // Nothing queued: the read blocks under its time-outs, for what arrives meanwhile.
            if (driver->input.empty()) {
                driver->blockingReadTimeouts = driver->timeouts;
                if (!driver->arriving.empty()) {
                    driver->input.swap(driver->arriving);
                }
            }
            *read = TakeInput(static_cast<std::uint8_t*>(buffer), count);
            return TRUE;
        },
        [](HANDLE port, const void* buffer, DWORD count, DWORD* written) -> BOOL {
            *written = 0;
            if (Fails(Call::WriteFile) || !IsOpenPort(port)) {
                return FALSE;
            }
            *written = std::min(count, driver->writeChunk);
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            driver->sent.insert(driver->sent.end(), bytes, bytes + *written);
            return TRUE;
        },
        [](HANDLE handle) -> BOOL {
            if (driver->open.erase(handle) == 0) {
                driver->lastError = 6;  // ERROR_INVALID_HANDLE
                return FALSE;
            }
            return TRUE;
        },
        [](const char* name) {
            driver->lastError = driver->claimedElsewhere.count(name) > 0 ? ERROR_ALREADY_EXISTS : 0;
            driver->open.insert(ClaimHandle());
            return ClaimHandle();
        },
        [] { return driver->lastError; },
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
    const HANDLE port = PortHandle();
    driver_.open.erase(port);  // the system refuses to close it
    EXPECT_FALSE(CloseComPort());
    driver_.open.insert(port);
    driver_.input = {0x02};
    EXPECT_EQ(Read(), std::make_pair(1, Bytes{0x02}));
    EXPECT_TRUE(CloseComPort());
}

}  // namespace
}  // namespace zelk
