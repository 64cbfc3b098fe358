// The one serial port on Windows, through the Win32 communications calls. COM port n is the
// device "COMn" (from 10 on "\\.\COMn", the only form CreateFileA accepts for two digits), or
// the path port discovery or a --device option named for it. Every system call goes through
// win32::Sys(), so this logic also builds and is tested off Windows (Win32Api.h).

#include "serial/Util.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "serial/OpenFailure.h"
#include "serial/win32/DevicePath.h"
#include "serial/win32/SystemCalls.h"

namespace zelk {
namespace {

using win32::Sys;

constexpr std::array<DWORD, 7> kBaudRates{2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr std::array<BYTE, 2> kDataBits{7, 8};
constexpr std::array<BYTE, 2> kStopBits{ONESTOPBIT, TWOSTOPBITS};
constexpr std::array<BYTE, 3> kParities{ODDPARITY, EVENPARITY, NOPARITY};

// The size of the device-control block the port is set with; checked, since the field is
// filled with the number rather than with sizeof.
constexpr DWORD kDcbLength = 28;
static_assert(sizeof(DCB) == kDcbLength);

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

constexpr DWORD kPurgeEverything = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
static_assert(kPurgeEverything == 0x0F);

constexpr DWORD kInputQueueBytes = 4096;
constexpr DWORD kOutputQueueBytes = 512;

// How long one WriteFile may take before the line counts as stuck, so that a line held up by
// a dead peer cannot freeze the tool.
constexpr DWORD kWriteTimeoutMs = 2000;

// The start is the null handle; a close or a failed open leaves the invalid handle value.
// Both mean no port.
HANDLE hComPort = nullptr;
// The claim on the open port's name, held as long as the port is open (ClaimPort).
HANDLE portClaim = nullptr;

// A byte the wait for input has already taken off the port (a blocking read is the one wait
// Win32 offers on a synchronous handle); it is handed out first by the next read, as if it were
// still queued.
std::optional<std::uint8_t> heldByte;
// The read time-out the port is set to now, so a wait changes it only when it must.
DWORD readTimeoutSet = 0;
// A wait's read failed: the device has gone. Every read reports it until the next open.
bool waitFailed = false;
// A line error that a wait's ClearCommError took (and so cleared); the next read reports it.
bool lineErrorPending = false;

bool IsNoPort(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

// The index tables: an index outside its table leaves that field 0.
template <typename Table>
auto FromTable(const Table& table, std::uint8_t index) -> typename Table::value_type {
    return index < table.size() ? table[index] : typename Table::value_type{};
}

// A record from zero: no flow control of any kind, DTR and RTS held off, no parity checking,
// no error character, no abort on error, no special characters, so every byte passes unchanged.
// Three fields are not left 0, because SetCommState refuses such a record on Windows (Wine does
// not): binary mode, the only one Windows supports, and distinct XON and XOFF characters, the
// usual DC1 and DC3. With XON/XOFF flow control off the driver never acts on either.
DCB LineSettings(std::uint8_t baudIndex, std::uint8_t dataBitsIndex, std::uint8_t stopBitsIndex,
                 std::uint8_t parityIndex) {
    DCB dcb{};
    dcb.DCBlength = kDcbLength;
    dcb.BaudRate = FromTable(kBaudRates, baudIndex);
    dcb.ByteSize = FromTable(kDataBits, dataBitsIndex);
    dcb.StopBits = FromTable(kStopBits, stopBitsIndex);
    dcb.Parity = FromTable(kParities, parityIndex);
    dcb.fBinary = TRUE;
    dcb.XonChar = kXon;
    dcb.XoffChar = kXoff;
    return dcb;
}

// The system's own words for an error, starting in lower case, without the closing full stop.
std::string SystemReason(DWORD error) {
    std::array<char, 512> text{};
    const DWORD length = Sys().formatMessage(error, text.data(), static_cast<DWORD>(text.size()));
    std::string reason(text.data(), std::min<std::size_t>(length, text.size()));
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    if (reason.empty()) {
        return "system error " + std::to_string(error);
    }
    return MidSentence(std::move(reason));
}

std::string CreateFileReason(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::string(kDeviceMissing);
        // A COM port held by another handle is refused with "access denied".
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return std::string(kPortInUse);
        default:
            return SystemReason(error);
    }
}

void ReleaseClaim() {
    if (portClaim != nullptr) {
        Sys().closeHandle(std::exchange(portClaim, nullptr));
    }
}

// Windows itself refuses a second CreateFileA of a COM port, whoever asks. Not every port does
// so (Wine's COM ports on Unix devices, some virtual port drivers), so the open also claims a
// name made from the device; a second ZELK / QRT Master that finds the name taken leaves the
// port alone. The name lives as long as a handle to it, so a program that ends frees it.
// Returns false when the port is claimed already.
bool ClaimPort(const std::string& device) {
    std::string name = device;
    if (name.rfind("\\\\.\\", 0) == 0) {
        name.erase(0, 4);
    }
    for (char& c : name) {
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    name = "Local\\zelk-qrt-master-port-" + name;
    const HANDLE claim = Sys().createNamedEvent(name.c_str());
    if (claim == nullptr) {
        return true;  // no claim to be had: the system's own refusal is all there is
    }
    if (Sys().getLastError() == ERROR_ALREADY_EXISTS) {
        Sys().closeHandle(claim);
        return false;
    }
    portClaim = claim;
    return true;
}

// Closes a handle of a failed open and leaves no port.
bool FailOpen(HANDLE handle, int port, const std::string& device, const std::string& reason) {
    Sys().closeHandle(handle);
    ReleaseClaim();
    hComPort = INVALID_HANDLE_VALUE;
    RecordOpenFailure(port, device, reason);
    return false;
}

// Empties both queues of the driver and the byte a wait held back.
void PurgeAll() {
    Sys().purgeComm(hComPort, kPurgeEverything);
    heldByte.reset();
}

bool SetReadTimeout(DWORD milliseconds) {
    if (readTimeoutSet == milliseconds) {
        return true;
    }
    // Both forms return at once with what is queued. With nothing queued, a read under 0 returns
    // empty at once; under a wait (MAXDWORD for the interval and the multiplier, the wait as the
    // constant) it returns as soon as one byte arrives, or empty after the constant.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = milliseconds == 0 ? 0 : MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = milliseconds;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    if (!Sys().setCommTimeouts(hComPort, &timeouts)) {
        return false;
    }
    readTimeoutSet = milliseconds;
    return true;
}

}  // namespace

std::string ComDevicePath(int port) {
    const std::string name = "COM" + std::to_string(port);
    return port <= 9 ? name : "\\\\.\\" + name;
}

// The open sequence:
//  1. Close any port still open: there is only ever one.
//  2. CreateFileA: read and write, share mode 0 (a port held by any other handle is refused),
//     OPEN_EXISTING (a missing port is never created), synchronous. Then the claim on the
//     port's name (ClaimPort), for ports whose driver shares them all the same.
//  3. GetCommState: a device without line settings is no serial port. The old settings are
//     not used and never restored.
//  4. SetCommState with a record built from zero and the index tables.
//  5. Read time-outs: reads return at once with what is queued (SetReadTimeout), and a wait
//     for a reply blocks in the driver instead of spinning; a write gives up after 2 s.
//  6. PurgeComm: whatever waited from before the open is discarded.
//  7. SetupComm: the queue sizes asked of the driver; a driver may keep its own.
// A failing step closes the handle, leaves no port and records the reason for
// OpenFailureText.
bool OpenComPort(std::int8_t port, std::uint8_t baudIndex, std::uint8_t dataBitsIndex,
                 std::uint8_t stopBitsIndex, std::uint8_t parityIndex) {
    CloseComPort();

    if (port <= 0) {
        RecordOpenFailure(port, std::string(), kNoPortChosen);
        return false;
    }
    const std::string named = ComPortDevice(port);
    const std::string device = named.empty() ? ComDevicePath(port) : named;

    const HANDLE handle =
        Sys().createFile(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        hComPort = INVALID_HANDLE_VALUE;
        RecordOpenFailure(port, device, CreateFileReason(Sys().getLastError()));
        return false;
    }
    if (!ClaimPort(device)) {
        return FailOpen(handle, port, device,
                        "in use by another program (another ZELK / QRT Master releases it with "
                        "\"Close\"); close the port there and try again");
    }
    DCB current{};
    current.DCBlength = kDcbLength;
    if (!Sys().getCommState(handle, &current)) {
        return FailOpen(handle, port, device, "not a serial port");
    }
    DCB settings = LineSettings(baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
    if (!Sys().setCommState(handle, &settings)) {
        return FailOpen(handle, port, device,
                        "setting the line failed: " + SystemReason(Sys().getLastError()));
    }
    hComPort = handle;
    readTimeoutSet = std::numeric_limits<DWORD>::max();
    if (!SetReadTimeout(0)) {
        return FailOpen(std::exchange(hComPort, INVALID_HANDLE_VALUE), port, device,
                        "setting the time-outs failed: " + SystemReason(Sys().getLastError()));
    }
    PurgeAll();
    Sys().setupComm(hComPort, kInputQueueBytes, kOutputQueueBytes);
    waitFailed = false;
    lineErrorPending = false;
    ClearOpenFailure();
    return true;
}

bool CloseComPort() {
    if (IsNoPort(hComPort)) {
        return true;
    }
    PurgeAll();
    if (!Sys().closeHandle(hComPort)) {
        return false;
    }
    hComPort = INVALID_HANDLE_VALUE;
    ReleaseClaim();
    return true;
}

// ClearCommError reports the line errors since the last call and clears them; an error is
// reported once, and bytes waiting stay queued. It fails when no port is open or the device
// has gone.
int ReadComPortWaiting(std::uint8_t* buffer, std::size_t count) {
    if (IsNoPort(hComPort) || buffer == nullptr || waitFailed) {
        return -3;
    }
    DWORD errors = 0;
    COMSTAT status{};
    if (!Sys().clearCommError(hComPort, &errors, &status) || errors != 0 ||
        std::exchange(lineErrorPending, false)) {
        return -3;
    }
    if (count == 0 || (status.cbInQue == 0 && !heldByte)) {
        return 0;
    }
    std::size_t got = 0;
    if (heldByte) {
        buffer[got++] = *heldByte;
        heldByte.reset();
    }
    // Only what is queued: with the time-outs set at the open the read returns at once.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - got, status.cbInQue));
    if (wanted > 0) {
        DWORD read = 0;
        if (!Sys().readFile(hComPort, buffer + got, wanted, &read)) {
            return -3;
        }
        got += read;
    }
    return static_cast<int>(got);
}

// The queues are purged first, so that a late reply to an earlier frame is not taken for the
// reply to this one. A write that the driver takes only in part is continued; one that takes
// nothing within its time-out fails.
int WriteComPort(const std::uint8_t* buffer, std::size_t count) {
    if (IsNoPort(hComPort) || (buffer == nullptr && count > 0)) {
        return -3;
    }
    PurgeAll();
    std::size_t sent = 0;
    while (sent < count) {
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(count - sent, std::numeric_limits<DWORD>::max()));
        DWORD wrote = 0;
        if (!Sys().writeFile(hComPort, buffer + sent, chunk, &wrote) || wrote == 0) {
            return -3;
        }
        sent += wrote;
    }
    return 1;
}

// A synchronous handle offers no wait for input other than a read: one byte, with the time-out
// set so that the read returns as soon as that byte arrives. The byte is held for the next
// read; a read that fails marks the port as failed for it.
void WaitComPortInput(std::uint32_t milliseconds) {
    if (IsNoPort(hComPort) || heldByte || waitFailed || milliseconds == 0) {
        return;
    }
    DWORD errors = 0;
    COMSTAT status{};
    if (!Sys().clearCommError(hComPort, &errors, &status)) {
        waitFailed = true;
        return;
    }
    // An error already pending, or input already waiting: the read reports it at once.
    if (errors != 0 || status.cbInQue > 0) {
        // ClearCommError has cleared the error; the read that follows still reports it.
        lineErrorPending = errors != 0;
        return;
    }
    // MAXDWORD as the constant would make the read wait for ever.
    const DWORD timeout = std::min<DWORD>(milliseconds, MAXDWORD - 1);
    if (!SetReadTimeout(timeout)) {
        waitFailed = true;
        return;
    }
    std::uint8_t byte = 0;
    DWORD read = 0;
    if (!Sys().readFile(hComPort, &byte, 1, &read)) {
        waitFailed = true;
        return;
    }
    if (read == 1) {
        heldByte = byte;
    }
}

}  // namespace zelk
