// A serial port on a POSIX terminal device (termios), held through its file descriptor.

#include "serial/SerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "serial/OpenFailure.h"
#include "serial/Util.h"
#include "serial/linux/SystemCalls.h"

namespace zelk {
namespace {

using Clock = std::chrono::steady_clock;

// How long a write may wait for the driver to take its bytes before the line counts as stuck,
// so that a line held up by a dead peer cannot freeze the tool.
constexpr auto kWriteDeadline = std::chrono::seconds(2);

constexpr std::array<speed_t, 7> kBaudRates{B2400, B4800, B9600, B19200, B38400, B57600, B115200};
constexpr std::array<tcflag_t, 2> kCharacterSizes{CS7, CS8};

enum class Parity { Odd, Even, None };
constexpr std::array<Parity, 3> kParities{Parity::Odd, Parity::Even, Parity::None};

struct LineSettings {
    speed_t baudRate;
    tcflag_t characterSize;
    bool twoStopBits;
    Parity parity;
};

// The settings the indices name; none when an index lies outside its table.
std::optional<LineSettings> SettingsFromIndices(std::uint8_t baudIndex, std::uint8_t dataBitsIndex,
                                                std::uint8_t stopBitsIndex,
                                                std::uint8_t parityIndex) {
    if (baudIndex >= kBaudRates.size() || dataBitsIndex >= kCharacterSizes.size() ||
        stopBitsIndex > 1 || parityIndex >= kParities.size()) {
        return std::nullopt;
    }
    return LineSettings{kBaudRates[baudIndex], kCharacterSizes[dataBitsIndex], stopBitsIndex == 1,
                        kParities[parityIndex]};
}

// Raw line: every byte passes unchanged, no flow control of any kind, no modem-line waits.
void ApplySettings(termios& tio, const LineSettings& settings) {
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | HUPCL);
    tio.c_cflag |= CLOCAL | CREAD | settings.characterSize;
    if (settings.twoStopBits) {
        tio.c_cflag |= CSTOPB;
    }
    if (settings.parity != Parity::None) {
        tio.c_cflag |= PARENB;
    }
    if (settings.parity == Parity::Odd) {
        tio.c_cflag |= PARODD;
    }
    // The descriptor is non-blocking, so VMIN 1 never makes a read wait; it makes an empty queue
    // read as EAGAIN, which leaves a read of 0 bytes to mean that the device has gone.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, settings.baudRate);
    ::cfsetospeed(&tio, settings.baudRate);
}

// A pseudo-terminal refuses some serial requests with ENOTTY or EINVAL; that is no failure.
bool SucceededOrUnsupported(int result) {
    return result == 0 || errno == ENOTTY || errno == EINVAL;
}

// The sum of the line-error counters the driver keeps (frame, parity, overrun, break,
// buffer overrun).
struct LineErrorLook {
    bool failed = false;  // the device refused the question: it has gone
    bool kept = false;    // the driver keeps counters (a pseudo-terminal keeps none)
    long long total = 0;
};

LineErrorLook LookAtLineErrors(int fd) {
    serial_icounter_struct counts{};
    if (posix::Sys().lineErrorCounts(fd, &counts) != 0) {
        return LineErrorLook{!SucceededOrUnsupported(-1), false, 0};
    }
    const long long total = static_cast<long long>(counts.frame) + counts.parity + counts.overrun +
                            counts.brk + counts.buf_overrun;
    return LineErrorLook{false, true, total};
}

// Gives up exclusive use and closes; close()'s result. Exclusive mode is dropped only when this
// descriptor set it: the terminal may outlive us (another descriptor keeps a pseudo-terminal
// alive), and clearing another opener's mode would let a third program in. The lock goes with
// the close.
int CloseDescriptor(int fd, bool exclusive) {
    if (exclusive) {
        posix::Sys().ioctl(fd, TIOCNXCL, nullptr);
    }
    // Don't retry close on EINTR: Linux has released the descriptor already, and a retry could
    // close a number another thread has just been given.
    return ::close(fd);
}

// The port being opened: closed again by the destructor unless the open went through.
class PendingPort {
  public:
    explicit PendingPort(int fd) : fd_(fd) {}
    PendingPort(const PendingPort&) = delete;
    PendingPort& operator=(const PendingPort&) = delete;
    ~PendingPort() {
        if (fd_ >= 0) {
            CloseDescriptor(fd_, exclusive_);
        }
    }

    int fd() const { return fd_; }
    void MarkExclusive() { exclusive_ = true; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
    bool exclusive_ = false;
};

int OpenDevice(const std::string& path) {
    int fd;
    do {
        fd = posix::Sys().open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Waits for `events` on `fd` for at most `timeout`; the poll's result (EINTR resumed).
int PollPort(int fd, short events, Clock::duration timeout, short& revents) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        pollfd entry{fd, events, 0};
        const int result = posix::Sys().poll(&entry, 1, ms);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        revents = entry.revents;
        return result;
    }
}

// The steps of an open that can fail, each with what a person is told when it does.
enum class OpenStep { Open, ReadSettings, Lock, Exclusive, SetLine, ModemLines, Flush, LineErrors };

std::string SystemReason(int error) {
    return MidSentence(std::strerror(error));
}

std::string StepReason(OpenStep step, int error) {
    const bool busy = error == EBUSY || error == EWOULDBLOCK;
    if ((step == OpenStep::Open || step == OpenStep::Exclusive) && busy) {
        return std::string(kPortInUse);
    }
    switch (step) {
        case OpenStep::Open:
            if (error == EACCES || error == EPERM) {
                return "permission denied; add your account to the dialout group and log in again";
            }
            if (error == ENOENT || error == ENODEV || error == ENXIO) {
                return std::string(kDeviceMissing);
            }
            return SystemReason(error);
        case OpenStep::ReadSettings:
            if (error == ENOTTY || error == EINVAL) {
                return "not a serial port";
            }
            return "reading the line settings failed: " + SystemReason(error);
        case OpenStep::Lock:
            if (busy) {
                return "held by another program (another ZELK / QRT Master releases it with "
                       "\"Close\"); close the port there and try again";
            }
            return "locking the port failed: " + SystemReason(error);
        case OpenStep::Exclusive:
            return "taking the port for exclusive use failed: " + SystemReason(error);
        case OpenStep::SetLine:
            return "setting the line failed: " + SystemReason(error);
        case OpenStep::ModemLines:
            return "turning DTR and RTS off failed: " + SystemReason(error);
        case OpenStep::Flush:
            return "emptying the queues failed: " + SystemReason(error);
        case OpenStep::LineErrors:
            return "reading the line-error counters failed: " + SystemReason(error);
    }
    return SystemReason(error);
}

// Many USB adapters hold received bytes for up to 16 ms before passing them on (FTDI's latency
// timer), which every exchange would wait for. The driver lets the port's owner ask for low
// latency; where it refuses, or has no such setting (a pseudo-terminal), the port works all
// the same, a little slower.
void AskForLowLatency(int fd) {
    serial_struct info{};
    if (posix::Sys().ioctl(fd, TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY) != 0) {
        return;
    }
    info.flags |= ASYNC_LOW_LATENCY;
    posix::Sys().ioctl(fd, TIOCSSERIAL, &info);
}

}  // namespace

// The descriptor and what the driver's line-error counters said at the last look.
struct SerialPort::Line {
    explicit Line(int descriptor) : fd(descriptor) {}

    // True when the device has gone or its driver counted a line error since the last look.
    bool LineErrorSinceLastLook();

    int fd;
    // The line-error total at the last look; a rise since then is a line error.
    long long lastLineErrorTotal = 0;
    // Whether the driver keeps line-error counters; a pseudo-terminal keeps none, and asking it
    // again on every byte would only cost a system call.
    bool lineErrorsKept = false;
};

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

// The open sequence, each step for a reason:
//  1. Close this port if it is still open.
//  2. Check the indices before touching the device, so a bad request costs nothing and leaves
//     nothing behind.
//  3. open(): O_RDWR, never O_CREAT (a missing device must not become a file); O_NOCTTY so a
//     serial line never becomes our controlling terminal; O_NONBLOCK so the open does not wait
//     for carrier detect and reads never wait; O_CLOEXEC so no child inherits the line. A user
//     link is opened by its own path, so it is followed as it stands now.
//  4. tcgetattr(): anything that is not a terminal (a file, /dev/null) is no serial port; asked
//     before any serial request, which a non-terminal would merely refuse as unsupported. The
//     old settings are only a starting record and are never restored.
//  5. flock(LOCK_EX|LOCK_NB): the advisory lock that cooperating programs (this tool, terminal
//     programs) honour, also against root, who passes TIOCEXCL.
//  6. TIOCEXCL: the kernel refuses further opens of the terminal by anybody but root.
//     Pseudo-terminals may answer ENOTTY/EINVAL; that is tolerated.
//  7. Low latency where the driver grants it; never a failure.
//  8. tcsetattr(): the settings of the index tables in raw mode.
//  9. TIOCMBIC: DTR and RTS off, as the module expects. Pseudo-terminals refuse it; tolerated.
// 10. tcflush(TCIOFLUSH): whatever waited from before the open is discarded.
// 11. Note the line-error counters, so errors from before the open are not reported.
// Any failing step closes the descriptor, which also releases the lock and the exclusive use,
// and records the step and the system's reason for FailureReason: no port is left open.
bool SerialPort::Open(const std::string& device, std::uint8_t baudIndex, std::uint8_t dataBitsIndex,
                      std::uint8_t stopBitsIndex, std::uint8_t parityIndex) {
    Close();
    const std::optional<LineSettings> settings =
        SettingsFromIndices(baudIndex, dataBitsIndex, stopBitsIndex, parityIndex);
    if (!settings) {
        failureReason_ = "the line settings asked for are not supported";
        return false;
    }
    const auto fail = [&](OpenStep step) {
        failureReason_ = StepReason(step, errno);
        return false;
    };

    PendingPort pending(OpenDevice(device));
    const int fd = pending.fd();
    if (fd < 0) {
        return fail(OpenStep::Open);
    }
    termios tio{};
    if (posix::Sys().tcgetattr(fd, &tio) != 0) {
        return fail(OpenStep::ReadSettings);
    }
    if (posix::Sys().flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail(OpenStep::Lock);
    }
    if (!SucceededOrUnsupported(posix::Sys().ioctl(fd, TIOCEXCL, nullptr))) {
        return fail(OpenStep::Exclusive);
    }
    pending.MarkExclusive();
    AskForLowLatency(fd);

    ApplySettings(tio, *settings);
    if (posix::Sys().tcsetattr(fd, TCSANOW, &tio) != 0) {
        return fail(OpenStep::SetLine);
    }
    int modemLines = TIOCM_DTR | TIOCM_RTS;
    if (!SucceededOrUnsupported(posix::Sys().ioctl(fd, TIOCMBIC, &modemLines))) {
        return fail(OpenStep::ModemLines);
    }
    if (posix::Sys().tcflush(fd, TCIOFLUSH) != 0) {
        return fail(OpenStep::Flush);
    }
    const LineErrorLook errors = LookAtLineErrors(fd);
    if (errors.failed) {
        return fail(OpenStep::LineErrors);
    }
    line_ = std::make_unique<Line>(pending.Release());
    line_->lastLineErrorTotal = errors.total;
    line_->lineErrorsKept = errors.kept;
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
    const int fd = line_->fd;
    line_.reset();
    posix::Sys().tcflush(fd, TCIOFLUSH);
    // Linux frees the descriptor even when close() reports an error, so the handle is given up
    // in every case; keeping the number would risk closing a reused descriptor later.
    const int result = CloseDescriptor(fd, true);
    return result == 0 || errno != EBADF;
}

// Reported once: the next look compares against the new counts. Waiting bytes stay.
bool SerialPort::Line::LineErrorSinceLastLook() {
    if (!lineErrorsKept) {
        return false;
    }
    const LineErrorLook errors = LookAtLineErrors(fd);
    if (errors.failed) {
        return true;
    }
    if (errors.total == lastLineErrorTotal) {
        return false;
    }
    lastLineErrorTotal = errors.total;
    return true;
}

// A device that has gone shows up as a read of no byte at all (the descriptor's end of file:
// an empty queue reads as EAGAIN, see VMIN) or as EIO.
int SerialPort::ReadWaiting(std::uint8_t* buffer, std::size_t count) {
    if (!line_ || buffer == nullptr || line_->LineErrorSinceLastLook()) {
        return -3;
    }
    if (count == 0) {
        return 0;
    }
    const int fd = line_->fd;
    ssize_t got;
    do {
        got = posix::Sys().read(fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        return static_cast<int>(got);
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    return -3;  // end of file or EIO: the device has gone
}

int SerialPort::Write(const std::uint8_t* buffer, std::size_t count) {
    if (!line_ || (buffer == nullptr && count > 0)) {
        return -3;
    }
    const int fd = line_->fd;
    // Every exchange starts with empty queues: a late reply to an earlier frame must not be
    // taken for the reply to this one. A failed purge shows up in the write.
    posix::Sys().tcflush(fd, TCIOFLUSH);

    const auto deadline = Clock::now() + kWriteDeadline;
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t wrote = posix::Sys().write(fd, buffer + sent, count - sent);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return -3;
        }
        // The driver's queue is full: wait until it takes more, within the deadline.
        short revents = 0;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero() || PollPort(fd, POLLOUT, left, revents) <= 0 ||
            (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return -3;
        }
    }
    return 1;
}

void SerialPort::WaitForInput(std::uint32_t milliseconds) {
    if (!line_) {
        return;
    }
    short revents = 0;
    PollPort(line_->fd, POLLIN, std::chrono::milliseconds(milliseconds), revents);
}

void SerialPort::WaitForInput(std::uint32_t milliseconds, int wakeDescriptor) {
    if (!line_) {
        return;
    }
    if (wakeDescriptor < 0) {
        WaitForInput(milliseconds);
        return;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        pollfd entries[2] = {{line_->fd, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        if (posix::Sys().poll(entries, 2, ms) >= 0 || errno != EINTR) {
            return;
        }
    }
}

}  // namespace zelk
