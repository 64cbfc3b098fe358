#include "PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zelk::sim {

namespace {

// How long to wait before trying the master again when it reports that no slave is open.
constexpr auto kLineRetry = std::chrono::milliseconds(50);

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);  // not retried on EINTR: the descriptor is gone either way
    fd = -1;
}

std::string Failed(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

// Raw bytes at 115200 baud from the first moment, so that nothing the tool writes or reads is
// ever echoed or translated, even before the tool has set the line itself.
bool MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

std::unique_ptr<PtyLine> PtyLine::Open(ServeFunction serve, std::string& error) {
    std::unique_ptr<PtyLine> line(new PtyLine);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = Failed("pipe2");
        return nullptr;
    }
    line->wakeRead_ = wake[0];
    line->wakeWrite_ = wake[1];
    std::array<char, 128> name{};
    if (::openpty(&line->master_, &line->keptSlave_, nullptr, nullptr, nullptr) != 0) {
        error = Failed("openpty");
    } else if (::fcntl(line->master_, F_SETFD, FD_CLOEXEC) != 0 ||
               ::fcntl(line->keptSlave_, F_SETFD, FD_CLOEXEC) != 0 ||
               ::fcntl(line->master_, F_SETFL, O_NONBLOCK) != 0) {
        error = Failed("fcntl");
    } else if (!MakeRaw(line->keptSlave_)) {
        error = Failed("tcsetattr");
    } else if (::ttyname_r(line->keptSlave_, name.data(), name.size()) != 0) {
        error = Failed("ttyname_r");
    } else {
        line->slavePath_ = name.data();
        PtyLine* served = line.get();
        line->thread_ = std::thread([served, serve = std::move(serve)] { serve(*served); });
        return line;
    }
    return nullptr;
}

PtyLine::~PtyLine() {
    if (thread_.joinable()) {
        const char stop = 's';
        [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &stop, 1);
        thread_.join();
    }
    CloseAll();
}

bool PtyLine::Read(std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, 256> buffer;
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{master_, POLLIN, 0}, pollfd{wakeRead_, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) return false;
        const ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // EIO: no slave is open. The kept slave prevents that, but should it happen the
            // tool will open the port again; wait for it rather than give up.
            if (!WaitUntil(Clock::now() + kLineRetry)) return false;
            continue;
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
        return true;
    }
}

void PtyLine::ReadWaiting(std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, 256> buffer;
    for (;;) {
        const ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n <= 0) return;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
}

bool PtyLine::Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return true;  // nobody to hear it: the reply is lost
        // The tool is not reading: wait for room, or to be stopped.
        std::array<pollfd, 2> fds{pollfd{master_, POLLOUT, 0}, pollfd{wakeRead_, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return true;
        if (fds[1].revents != 0) return false;
    }
    return true;
}

bool PtyLine::WaitUntil(Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        pollfd wake{wakeRead_, POLLIN, 0};
        const int ready = ::ppoll(&wake, 1, &timeout, nullptr);
        if (ready > 0) return false;
        if (ready < 0 && errno != EINTR) return false;
    }
}

void PtyLine::HangUp() {
    CloseFd(master_);
    CloseFd(keptSlave_);
    hungUp_ = true;
}

void PtyLine::CloseAll() {
    CloseFd(master_);
    CloseFd(keptSlave_);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

}  // namespace zelk::sim
