#include "ModuleSimulator.h"

#include <algorithm>

#include "protocol/Frame.h"
#include "protocol/FrameAssembler.h"

namespace zelk::sim {

namespace {

// A frame that stops for longer than this is dropped: the sender has given up on it.
constexpr auto kFrameGap = std::chrono::milliseconds(500);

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

// What one serving thread works with: its line, and the bytes read from it not yet framed. Made
// afresh for every line, so that a replugged module never sees a frame begun on the old one.
struct ModuleSimulator::Serving {
    PtyLine& line;
    FrameAssembler assembler;
    std::vector<std::uint8_t> pending;
};

ModuleSimulator::ModuleSimulator(SimulatorSettings settings)
    : settings_(std::move(settings)), network_(FactoryNetwork()) {}

ModuleSimulator::~ModuleSimulator() {
    Stop();
}

bool ModuleSimulator::Start(std::string& error) {
    if (started_) {
        error = "already started";
        return false;
    }
    started_ = PlugIn(error);
    return started_;
}

bool ModuleSimulator::PlugIn(std::string& error) {
    line_ = PtyLine::Open([this](PtyLine& line) { Serve(line); }, error);
    slavePath_ = line_ ? line_->SlavePath() : std::string();
    return line_ != nullptr;
}

void ModuleSimulator::Stop() {
    line_.reset();
    started_ = false;
}

void ModuleSimulator::Unplug() {
    line_.reset();
    slavePath_.clear();
}

bool ModuleSimulator::Replug(std::string& error) {
    if (!started_) {
        error = "not started";
        return false;
    }
    if (Plugged()) {
        error = "plugged in already";
        return false;
    }
    line_.reset();  // a line the module hung up: its thread has ended, its pair is closed
    return PlugIn(error);
}

SimulatorSettings ModuleSimulator::Settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void ModuleSimulator::Update(const std::function<void(SimulatorSettings&)>& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
}

void ModuleSimulator::Replace(SimulatorSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
    network_ = FactoryNetwork();
}

NetworkOctets ModuleSimulator::Network() const {
    std::lock_guard lock(mutex_);
    return network_;
}

void ModuleSimulator::Serve(PtyLine& line) {
    Serving serving{line, {}, {}};
    Clock::time_point lastByte{};
    Clock::time_point firstByte{};
    for (;;) {
        if (serving.pending.empty()) {
            if (!line.Read(serving.pending)) return;
            const auto now = Clock::now();
            if (serving.assembler.Started() && now - lastByte > kFrameGap) {
                serving.assembler.Reset();
            }
            lastByte = now;
        }
        for (;;) {
            if (!serving.assembler.Started()) firstByte = lastByte;
            const std::optional<CommandFrame> frame = TakeFrame(serving);
            if (!frame) break;
            if (!Respond(serving, *frame, firstByte)) return;
            lastByte = Clock::now();
        }
    }
}

std::optional<CommandFrame> ModuleSimulator::TakeFrame(Serving& serving) {
    std::vector<std::uint8_t>& pending = serving.pending;
    const std::size_t taken = serving.assembler.Feed(std::span(pending));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
    if (!serving.assembler.Complete()) return std::nullopt;
    CommandFrame frame = ReadCommandFrame(serving.assembler.Bytes());
    serving.assembler.Reset();
    if (onCommand_) onCommand_(frame);
    return frame;
}

std::optional<CommandFrame> ModuleSimulator::WaitingFrame(Serving& serving) {
    serving.line.ReadWaiting(serving.pending);
    return TakeFrame(serving);
}

bool ModuleSimulator::Respond(Serving& serving, const CommandFrame& frame,
                              Clock::time_point firstByte) {
    const SimulatorSettings s = Settings();
    // Paced, the module cannot act before the whole command has come down the line.
    const auto received =
        s.paced ? std::max(Clock::now(), firstByte + ByteTime(frame.bytes.size())) : Clock::now();
    if (s.absent) {
        if (onExchange_) onExchange_(frame.bytes, {});
        return true;
    }
    if (s.mix.Active()) return RespondMixed(serving, frame, s, received);
    if (s.faults.answer == FaultAnswer::HangUp) {
        HangUp(serving.line);
        return false;
    }
    if (s.faults.answer == FaultAnswer::Silent) {
        if (onExchange_) onExchange_(frame.bytes, {});
        return true;
    }

    Reply reply{kCheckErrorCode, {}, false};
    if (frame.intact && s.faults.answer == FaultAnswer::Normal) {
        std::lock_guard lock(mutex_);
        if (settings_.checkErrors > 0 && !IsLook(frame.code)) {
            --settings_.checkErrors;  // a flaky unit: this one command is taken as damaged
        } else {
            reply = sim::Answer(s.kind, s.values, network_, frame.code, frame.data, s.quirks);
        }
    }
    if (reply.ledTest && s.ledSilent) {
        if (onExchange_) onExchange_(frame.bytes, {});
        return true;
    }
    const auto busy = std::chrono::milliseconds((reply.ledTest ? s.ledMs : 0) + s.faults.delayMs);
    if (!serving.line.WaitUntil(received + busy)) return false;

    const std::vector<std::uint8_t> bytes = ShapeReply(s.faults, reply);
    if (!Send(serving.line, bytes, s.paced)) return false;
    if (onExchange_) onExchange_(frame.bytes, bytes);
    return true;
}

bool ModuleSimulator::RespondMixed(Serving& serving, const CommandFrame& frame,
                                   const SimulatorSettings& s, Clock::time_point received) {
    if (!picker_) picker_.emplace(s.mix, s.seed);
    // The healthy answer, worked out on a copy: a set takes effect only if the fault lets the
    // module accept it.
    auto answer = [&](const CommandFrame& command, NetworkOctets& network) {
        return command.intact
                   ? sim::Answer(s.kind, s.values, network, command.code, command.data, s.quirks)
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
    if (!serving.line.WaitUntil(received + std::chrono::milliseconds(record.delayMs))) {
        return false;
    }

    // A reply this late finds the tool waiting for its next command's reply already. That next
    // command is answered at once in the same write, so that it stands queued behind the late
    // reply before the tool can purge the line: which reply the tool reads is then never a race.
    std::vector<std::uint8_t> bytes = record.sent;
    FrameRecord behind;
    if (const std::optional<CommandFrame> next = WaitingFrame(serving)) {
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
    return Send(serving.line, bytes, s.paced);
}

bool ModuleSimulator::Send(PtyLine& line, const std::vector<std::uint8_t>& bytes, bool paced) {
    if (!paced) return line.Write(bytes);
    // Absolute deadlines from one start, so that rounding and wake-up latency never add up.
    const auto start = Clock::now();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!line.WaitUntil(start + ByteTime(i + 1))) return false;
        if (!line.Write(std::span(bytes).subspan(i, 1))) return false;
    }
    return true;
}

void ModuleSimulator::HangUp(PtyLine& line) {
    line.HangUp();
    if (onHangUp_) onHangUp_();
}

}  // namespace zelk::sim
