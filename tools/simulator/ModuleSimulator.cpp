#include "ModuleSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "protocol/Frame.h"

namespace zelk::sim {

namespace {

// A frame that stops for longer than this is dropped: the sender has given up on it.
constexpr auto kFrameGap = std::chrono::milliseconds(500);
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

CommandFrame ReadCommandFrame(std::span<const std::uint8_t> bytes) {
    CommandFrame frame;
    frame.bytes.assign(bytes.begin(), bytes.end());
    const std::size_t checkAt = bytes.size() - 2;
    frame.code = bytes[1];
    frame.data.assign(bytes.begin() + 3, bytes.begin() + static_cast<std::ptrdiff_t>(checkAt));
    frame.intact = bytes[checkAt] == CheckByte(bytes.first(checkAt)) && bytes.back() == kEtx;
    return frame;
}

ModuleSimulator::ModuleSimulator(SimulatorSettings settings)
    : settings_(std::move(settings)), network_(FactoryNetwork()) {}

ModuleSimulator::~ModuleSimulator() {
    Stop();
}

bool ModuleSimulator::Start(std::string& error) {
    if (wakeRead_ >= 0) {
        error = "already started";
        return false;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = Failed("pipe2");
        return false;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    if (!OpenLine(error)) {
        CloseFd(wakeRead_);
        CloseFd(wakeWrite_);
        return false;
    }
    thread_ = std::thread(&ModuleSimulator::Serve, this);
    return true;
}

bool ModuleSimulator::OpenLine(std::string& error) {
    std::array<char, 128> name{};
    if (::openpty(&master_, &keptSlave_, nullptr, nullptr, nullptr) != 0) {
        error = Failed("openpty");
    } else if (::fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 ||
               ::fcntl(keptSlave_, F_SETFD, FD_CLOEXEC) != 0 ||
               ::fcntl(master_, F_SETFL, O_NONBLOCK) != 0) {
        error = Failed("fcntl");
    } else if (!MakeRaw(keptSlave_)) {
        error = Failed("tcsetattr");
    } else if (::ttyname_r(keptSlave_, name.data(), name.size()) != 0) {
        error = Failed("ttyname_r");
    } else {
        slavePath_ = name.data();
        return true;
    }
    CloseLine();
    return false;
}

void ModuleSimulator::Stop() {
    StopServing();
    CloseLine();
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

void ModuleSimulator::StopServing() {
    if (!thread_.joinable()) return;
    const char stop = 's';
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &stop, 1);
    thread_.join();
    // Emptied, so that serving again does not stop at once.
    std::array<char, 16> drain;
    while (::read(wakeRead_, drain.data(), drain.size()) > 0) {
    }
}

void ModuleSimulator::Unplug() {
    StopServing();
    CloseLine();
    slavePath_.clear();
    assembler_.Reset();
    pending_.clear();
}

bool ModuleSimulator::Replug(std::string& error) {
    if (wakeRead_ < 0) {
        error = "not started";
        return false;
    }
    if (Plugged()) {
        error = "plugged in already";
        return false;
    }
    if (!OpenLine(error)) return false;
    thread_ = std::thread(&ModuleSimulator::Serve, this);
    return true;
}

SimulatorSettings ModuleSimulator::Settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void ModuleSimulator::Update(const std::function<void(SimulatorSettings&)>& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
}

NetworkOctets ModuleSimulator::Network() const {
    std::lock_guard lock(mutex_);
    return network_;
}

void ModuleSimulator::Serve() {
    std::array<std::uint8_t, 256> buffer;
    Clock::time_point lastByte{};
    Clock::time_point firstByte{};
    for (;;) {
        if (pending_.empty()) {
            std::array<pollfd, 2> fds{pollfd{master_, POLLIN, 0}, pollfd{wakeRead_, POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(master_, buffer.data(), buffer.size());
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                // EIO: no slave is open. Our own slave descriptor prevents that, but should it
                // happen the tool will open the port again; wait for it rather than give up.
                if (!WaitUntil(Clock::now() + kLineRetry)) return;
                continue;
            }
            const auto now = Clock::now();
            if (assembler_.Started() && now - lastByte > kFrameGap) assembler_.Reset();
            lastByte = now;
            pending_.insert(pending_.end(), buffer.begin(), buffer.begin() + n);
        }
        for (;;) {
            if (!assembler_.Started()) firstByte = lastByte;
            const std::optional<CommandFrame> frame = TakeFrame();
            if (!frame) break;
            if (!Respond(*frame, firstByte)) return;
            lastByte = Clock::now();
        }
    }
}

std::optional<CommandFrame> ModuleSimulator::TakeFrame() {
    const std::size_t taken = assembler_.Feed(std::span(pending_));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (!assembler_.Complete()) return std::nullopt;
    CommandFrame frame = ReadCommandFrame(assembler_.Bytes());
    assembler_.Reset();
    return frame;
}

std::optional<CommandFrame> ModuleSimulator::WaitingFrame() {
    std::array<std::uint8_t, 256> buffer;
    for (;;) {
        const ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n <= 0) break;
        pending_.insert(pending_.end(), buffer.begin(), buffer.begin() + n);
    }
    return TakeFrame();
}

bool ModuleSimulator::Respond(const CommandFrame& frame, Clock::time_point firstByte) {
    const SimulatorSettings s = Settings();
    // Paced, the module cannot act before the whole command has come down the line.
    const auto received =
        s.paced ? std::max(Clock::now(), firstByte + ByteTime(frame.bytes.size())) : Clock::now();
    if (s.mix.Active()) return RespondMixed(frame, s, received);
    if (s.faults.answer == FaultAnswer::HangUp) {
        HangUp();
        return false;
    }
    if (s.faults.answer == FaultAnswer::Silent) {
        if (onExchange_) onExchange_(frame.bytes, {});
        return true;
    }

    Reply reply{kCheckErrorCode, {}, false};
    if (frame.intact && s.faults.answer == FaultAnswer::Normal) {
        std::lock_guard lock(mutex_);
        reply = sim::Answer(s.kind, s.values, network_, frame.code, frame.data);
    }
    const auto busy = std::chrono::milliseconds((reply.ledTest ? s.ledMs : 0) + s.faults.delayMs);
    if (!WaitUntil(received + busy)) return false;

    const std::vector<std::uint8_t> bytes = ShapeReply(s.faults, reply);
    if (!Send(bytes, s.paced)) return false;
    if (onExchange_) onExchange_(frame.bytes, bytes);
    return true;
}

bool ModuleSimulator::RespondMixed(const CommandFrame& frame, const SimulatorSettings& s,
                                   Clock::time_point received) {
    if (!picker_) picker_.emplace(s.mix, s.seed);
    // The healthy answer, worked out on a copy: a set takes effect only if the fault lets the
    // module accept it.
    auto answer = [&](const CommandFrame& command, NetworkOctets& network) {
        return command.intact ? sim::Answer(s.kind, s.values, network, command.code, command.data)
                              : Reply{kCheckErrorCode, {}, false};
    };
    NetworkOctets network = Network();
    const Reply healthy = answer(frame, network);
    const std::uint32_t busyMs = healthy.ledTest ? s.ledMs : 0;
    const PickedFault picked = picker_->Pick(healthy, busyMs, ReplyTimeoutMs(frame.code));
    if (picked.faults.answer == FaultAnswer::Normal) {
        std::lock_guard lock(mutex_);
        network_ = network;
    }

    FrameRecord record;
    record.frame = ++framesServed_;
    record.command = frame.bytes;
    record.fault = picked.fault;
    record.detail = picked.fault == MixFault::Overlong
                        ? "overlong " + std::to_string(picked.overlongData)
                        : DescribeFaults(picked.faults);
    record.healthy = BuildFrame(healthy.code, healthy.data);
    auto report = [&](const FrameRecord& r) {
        if (onRecord_) onRecord_(r);
        if (onExchange_) onExchange_(r.command, r.sent);
    };
    if (picked.faults.answer == FaultAnswer::Silent) {
        report(record);
        return true;
    }

    Reply reply = healthy;
    if (picked.overlongData > reply.data.size()) reply.data.resize(picked.overlongData, 0xA5);
    record.sent = ShapeReply(picked.faults, reply);
    record.delayMs = busyMs + picked.faults.delayMs;
    if (!WaitUntil(received + std::chrono::milliseconds(record.delayMs))) return false;

    // A reply this late finds the tool waiting for its next command's reply already. That next
    // command is answered at once in the same write, so that it stands queued behind the late
    // reply before the tool can purge the line: which reply the tool reads is then never a race.
    std::vector<std::uint8_t> bytes = record.sent;
    FrameRecord behind;
    if (const std::optional<CommandFrame> next = WaitingFrame()) {
        record.overtaken = true;
        NetworkOctets nextNetwork = Network();
        const Reply nextReply = answer(*next, nextNetwork);
        {
            std::lock_guard lock(mutex_);
            network_ = nextNetwork;
        }
        behind.frame = ++framesServed_;
        behind.command = next->bytes;
        behind.detail = "none";
        behind.healthy = BuildFrame(nextReply.code, nextReply.data);
        behind.sent = behind.healthy;
        behind.behindLateReply = true;
        bytes.insert(bytes.end(), behind.sent.begin(), behind.sent.end());
    }
    // Recorded before the tool can see the reply, so a checker never reads an outcome ahead of
    // its cause.
    report(record);
    if (behind.frame != 0) report(behind);
    return Send(bytes, s.paced);
}

bool ModuleSimulator::Send(const std::vector<std::uint8_t>& bytes, bool paced) {
    if (!paced) return WriteAll(bytes.data(), bytes.size());
    // Absolute deadlines from one start, so that rounding and wake-up latency never add up.
    const auto start = Clock::now();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!WaitUntil(start + ByteTime(i + 1))) return false;
        if (!WriteAll(&bytes[i], 1)) return false;
    }
    return true;
}

bool ModuleSimulator::WriteAll(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(master_, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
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

bool ModuleSimulator::WaitUntil(Clock::time_point deadline) {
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

void ModuleSimulator::HangUp() {
    CloseLine();
    if (onHangUp_) onHangUp_();
}

void ModuleSimulator::CloseLine() {
    CloseFd(master_);
    CloseFd(keptSlave_);
}

}  // namespace zelk::sim
