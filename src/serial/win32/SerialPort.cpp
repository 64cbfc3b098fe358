// A serial port on Windows, through the Win32 communications calls. Every system call goes
// through win32::Sys(), so this logic also builds and is tested off Windows (Win32Api.h).

#include "serial/SerialPort.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "serial/OpenFailure.h"
#include "serial/Util.h"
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

// Windows itself refuses a second CreateFileA of a COM port, whoever asks. Not every port does
// so (Wine's COM ports on Unix devices, some virtual port drivers), so the open also claims a
// name made from the device; another opener, in this program or another ZELK / QRT Master, that
// finds the name taken leaves the port alone. The name lives as long as a handle to it, so a
// program that ends frees it.
struct Claim {
    bool taken = false;       // the name is claimed already
    HANDLE handle = nullptr;  // ours to release; none when the system had no claim to give
};

Claim ClaimPort(const std::string& device) {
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
        return {};  // no claim to be had: the system's own refusal is all there is
    }
    if (Sys().getLastError() == ERROR_ALREADY_EXISTS) {
        Sys().closeHandle(claim);
        return {true, nullptr};
    }
    return {false, claim};
}

void ReleaseClaim(HANDLE claim) {
    if (claim != nullptr) {
        Sys().closeHandle(claim);
    }
}

}  // namespace

// The port's handle, the claim on its name, and what a wait for input has learnt that the next
// read must report.
struct SerialPort::Line {
    Line(HANDLE portHandle, HANDLE claimHandle) : handle(portHandle), claim(claimHandle) {}

    // Empties both queues of the driver and the byte a wait held back.
    void PurgeAll();
    bool SetReadTimeout(DWORD milliseconds);

    HANDLE handle;
    // Held as long as the port is open (ClaimPort).
    HANDLE claim;
    // A byte the wait for input has already taken off the port (a blocking read is the one wait
    // Win32 offers on a synchronous handle); it is handed out first by the next read, as if it
    // were still queued.
    std::optional<std::uint8_t> heldByte;
    // The read time-out the port is set to now, so a wait changes it only when it must; none
    // is known before the open sets the first.
    DWORD readTimeoutSet = std::numeric_limits<DWORD>::max();
    // A wait's read failed: the device has gone. Every read reports it until the next open.
    bool waitFailed = false;
    // A line error that a wait's ClearCommError took (and so cleared); the next read reports it.
    bool lineErrorPending = false;
};

void SerialPort::Line::PurgeAll() {
    Sys().purgeComm(handle, kPurgeEverything);
    heldByte.reset();
}

bool SerialPort::Line::SetReadTimeout(DWORD milliseconds) {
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
    if (!Sys().setCommTimeouts(handle, &timeouts)) {
        return false;
    }
    readTimeoutSet = milliseconds;
    return true;
}

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
    Close();
}

SerialPort::SerialPort(SerialPort&& other) noexcept = default;

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        Close();
        line_ = std::move(other.line_);
        failureReason_ = std::move(other.failureReason_);
    }
    return *this;
}

// The open sequence:
//  1. Close this port if it is still open.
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
// A failing step closes the handle and the claim, leaves no port and records the reason for
// FailureReason.
bool SerialPort::Open(const std::string& device, std::uint8_t baudIndex, std::uint8_t dataBitsIndex,
                      std::uint8_t stopBitsIndex, std::uint8_t parityIndex) {
    Close();
    // A port the system refused to close is given up all the same: this object now stands for
    // the port asked for.
    line_.reset();

    const HANDLE handle =
        Sys().createFile(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        failureReason_ = CreateFileReason(Sys().getLastError());
        return false;
    }
    const Claim claim = ClaimPort(device);
    const auto fail = [&](std::string reason) {
        Sys().closeHandle(handle);
        ReleaseClaim(claim.handle);
        failureReason_ = std::move(reason);
        return false;
    };
    if (claim.taken) {
        return fail(
            "in use by another program (another ZELK / QRT Master releases it with \"Close\"); "
            "close the port there and try again");
    }
    DCB current{};
    current.DCBlength = kDcbLength;
    if (!Sys().getCommState(handle, &current)) {
        return fail("not a serial port");
    }
    DCB settings = LineSettings(baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
    if (!Sys().setCommState(handle, &settings)) {
        return fail("setting the line failed: " + SystemReason(Sys().getLastError()));
    }
    auto line = std::make_unique<Line>(handle, claim.handle);
    if (!line->SetReadTimeout(0)) {
        return fail("setting the time-outs failed: " + SystemReason(Sys().getLastError()));
    }
    line->PurgeAll();
    Sys().setupComm(handle, kInputQueueBytes, kOutputQueueBytes);
    line_ = std::move(line);
    failureReason_.clear();
    return true;
}

bool SerialPort::OpenModuleLine(const std::string& device) {
    return Open(device, kBaud115200Index, kDataBits8Index, kStopBits1Index, kParityNoneIndex);
}

bool SerialPort::Close() {
    if (!line_) {
        return true;
    }
    line_->PurgeAll();
    if (!Sys().closeHandle(line_->handle)) {
        return false;
    }
    ReleaseClaim(line_->claim);
    line_.reset();
    return true;
}

// ClearCommError reports the line errors since the last call and clears them; an error is
// reported once, and bytes waiting stay queued. It fails when the device has gone.
int SerialPort::ReadWaiting(std::uint8_t* buffer, std::size_t count) {
    if (!line_ || buffer == nullptr || line_->waitFailed) {
        return -3;
    }
    Line& line = *line_;
    DWORD errors = 0;
    COMSTAT status{};
    if (!Sys().clearCommError(line.handle, &errors, &status) || errors != 0 ||
        std::exchange(line.lineErrorPending, false)) {
        return -3;
    }
    if (count == 0 || (status.cbInQue == 0 && !line.heldByte)) {
        return 0;
    }
    std::size_t got = 0;
    if (line.heldByte) {
        buffer[got++] = *line.heldByte;
        line.heldByte.reset();
    }
    // Only what is queued: with the time-outs set at the open the read returns at once.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - got, status.cbInQue));
    if (wanted > 0) {
        DWORD read = 0;
        if (!Sys().readFile(line.handle, buffer + got, wanted, &read)) {
            return -3;
        }
        got += read;
    }
    return static_cast<int>(got);
}

// The queues are purged first, so that a late reply to an earlier frame is not taken for the
// reply to this one. A write that the driver takes only in part is continued; one that takes
// nothing within its time-out fails.
int SerialPort::Write(const std::uint8_t* buffer, std::size_t count) {
    if (!line_ || (buffer == nullptr && count > 0)) {
        return -3;
    }
    line_->PurgeAll();
    std::size_t sent = 0;
    while (sent < count) {
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(count - sent, std::numeric_limits<DWORD>::max()));
        DWORD wrote = 0;
        if (!Sys().writeFile(line_->handle, buffer + sent, chunk, &wrote) || wrote == 0) {
            return -3;
        }
        sent += wrote;
    }
    return 1;
}

// A synchronous handle offers no wait for input other than a read: one byte, with the time-out
// set so that the read returns as soon as that byte arrives. The byte is held for the next
// read; a read that fails marks the port as failed for it.
void SerialPort::WaitForInput(std::uint32_t milliseconds) {
    if (!line_ || line_->heldByte || line_->waitFailed || milliseconds == 0) {
        return;
    }
    Line& line = *line_;
    DWORD errors = 0;
    COMSTAT status{};
    if (!Sys().clearCommError(line.handle, &errors, &status)) {
        line.waitFailed = true;
        return;
    }
    // An error already pending, or input already waiting: the read reports it at once.
    if (errors != 0 || status.cbInQue > 0) {
        // ClearCommError has cleared the error; the read that follows still reports it.
        line.lineErrorPending = errors != 0;
        return;
    }
    // MAXDWORD as the constant would make the read wait for ever.
    const DWORD timeout = std::min<DWORD>(milliseconds, MAXDWORD - 1);
    if (!line.SetReadTimeout(timeout)) {
        line.waitFailed = true;
        return;
    }
    std::uint8_t byte = 0;
    DWORD read = 0;
    if (!Sys().readFile(line.handle, &byte, 1, &read)) {
        line.waitFailed = true;
        return;
    }
    if (read == 1) {
        line.heldByte = byte;
    }
}

// A descriptor cannot be waited on beside a COM port: the wait is only kept short.
void SerialPort::WaitForInput(std::uint32_t milliseconds, int wakeDescriptor) {
    WaitForInput(wakeDescriptor < 0 ? milliseconds : std::min(milliseconds, kWakeSliceMs));
}

}  // namespace zelk
