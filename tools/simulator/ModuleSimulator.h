#pragma once

// A simulated ZELK / QRT module on a pseudo-terminal: the tool opens the slave side as its serial
// port, the simulator serves the module on the master side, on a thread of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FaultMix.h"
#include "Faults.h"
#include "ModuleBehaviour.h"
#include "PtyLine.h"

namespace zelk::sim {

// A command frame as the module received it.
struct CommandFrame {
    std::vector<std::uint8_t> bytes;  // the whole frame
    std::uint8_t code = 0;
    std::vector<std::uint8_t> data;
    bool intact = false;  // the check byte matches and the end byte is ETX
};

// The fields of a complete frame.
CommandFrame ReadCommandFrame(std::span<const std::uint8_t> bytes);

struct SimulatorSettings {
    ModuleKind kind = ModuleKind::Qrt;
    ModuleValues values;
    Faults faults;
    std::uint32_t ledMs = 3000;  // how long the LED test keeps the module busy
    bool paced = false;          // every byte takes its time at 115200 baud 8N1
    FaultMix mix;            // when active, a fault per frame picked by weight, instead of `faults`
    std::uint64_t seed = 1;  // of the mix's random picks

    // What a unit in a rack's fixture is like (docs/simulator.md, "Defective units").
    Quirks quirks;
    bool ledSilent = false;         // the LED test is never answered
    std::uint32_t checkErrors = 0;  // so many commands other than looks get a check-byte report
    bool absent = false;            // the fixture is empty: nothing is answered
};

// What the module did with one command frame under a fault mix, for a checker to hold every
// outcome of the tool against its cause.
struct FrameRecord {
    std::uint64_t frame = 0;  // 1 for the first command frame served
    std::vector<std::uint8_t> command;
    MixFault fault = MixFault::None;
    std::string detail;                 // the fault with its values, in the words of `fault FAULT`
    std::vector<std::uint8_t> healthy;  // the reply a healthy module sends
    std::vector<std::uint8_t> sent;     // what was sent instead (empty: nothing)
    std::uint32_t delayMs = 0;          // how long after the command the reply went out
    // The tool had sent its next command before this reply went out, so it takes this reply as
    // the answer to that next command; the next command's own reply follows right behind it.
    bool overtaken = false;
    bool behindLateReply = false;  // this is that next command, answered without a fault
};

// Time of one byte on the line at 115200 baud, 8N1: ten bits, 86.8 µs.
inline constexpr std::chrono::nanoseconds ByteTime(std::size_t bytes) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10'000'000'000LL / 115200);
}

class ModuleSimulator {
  public:
    // Sees every exchange: the command frame as received, the bytes sent back (empty: none).
    using ExchangeObserver =
        std::function<void(const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&)>;

    explicit ModuleSimulator(SimulatorSettings settings = {});
    ~ModuleSimulator();
    ModuleSimulator(const ModuleSimulator&) = delete;
    ModuleSimulator& operator=(const ModuleSimulator&) = delete;

    // Creates the pseudo-terminal pair, its slave in raw mode, and starts serving; once only.
    // Returns true when serving; false with `error` naming the failed step.
    bool Start(std::string& error);
    // Stops serving and closes the line; returns promptly, whatever the module is doing.
    void Stop();

    // The device the tool opens, e.g. /dev/pts/5; empty before Start.
    const std::string& SlavePath() const { return slavePath_; }

    SimulatorSettings Settings() const;
    // Changes the settings; the next command is served with them.
    void Update(const std::function<void(SimulatorSettings&)>& change);
    // Another module takes this one's place: `settings`, and the factory's network values.
    void Replace(SimulatorSettings settings);
    // The network settings the module holds now.
    NetworkOctets Network() const;

    // All are called on the serving thread and must not start, stop, unplug or replug the
    // simulator; set them before Start.
    void OnExchange(ExchangeObserver observer) { onExchange_ = std::move(observer); }
    void OnHangUp(std::function<void()> callback) { onHangUp_ = std::move(callback); }
    void OnFrameRecord(std::function<void(const FrameRecord&)> observer) {
        onRecord_ = std::move(observer);
    }
    // Told of each whole command frame as it arrives, before the module acts on it: from then on
    // the module is busy with it (the LED test, a delay), so a test can act at that moment.
    void OnCommand(std::function<void(const CommandFrame&)> observer) {
        onCommand_ = std::move(observer);
    }

    // Start, Stop, Unplug, Replug, Plugged and SlavePath belong to one controlling thread.

    // The module vanishes as an unplugged adapter does: serving stops and the pseudo-terminal is
    // closed, so the tool's open port fails. SlavePath() is empty until Replug.
    void Unplug();
    // The module comes back on a new pseudo-terminal (a new SlavePath()), also after it hung the
    // line up. False with `error` when the line cannot be made, or when it is plugged in already.
    bool Replug(std::string& error);
    // Started, not unplugged, and the line not hung up.
    bool Plugged() const { return line_ && !line_->HungUp(); }

  private:
    using Clock = std::chrono::steady_clock;
    struct Serving;

    bool PlugIn(std::string& error);
    void Serve(PtyLine& line);
    // Answers one frame; false when serving must end (stopped or hung up).
    bool Respond(Serving& serving, const CommandFrame& frame, Clock::time_point firstByte);
    // Answers one frame with the fault the mix picks for it.
    bool RespondMixed(Serving& serving, const CommandFrame& frame, const SimulatorSettings& s,
                      Clock::time_point received);
    // The next command frame when the tool has already sent it (whole) and it waits unread.
    std::optional<CommandFrame> WaitingFrame(Serving& serving);
    // Frames what has been read so far: the next whole command frame, if there is one; the bytes
    // after it stay pending.
    std::optional<CommandFrame> TakeFrame(Serving& serving);
    // Writes `bytes` to the line, paced or at once; false when stopped.
    static bool Send(PtyLine& line, const std::vector<std::uint8_t>& bytes, bool paced);
    void HangUp(PtyLine& line);

    mutable std::mutex mutex_;
    SimulatorSettings settings_;
    NetworkOctets network_;

    ExchangeObserver onExchange_;
    std::function<void()> onHangUp_;
    std::function<void(const FrameRecord&)> onRecord_;
    std::function<void(const CommandFrame&)> onCommand_;
    // The mix's state lasts from plug-in to plug-in; only the serving thread of the line that is
    // in place uses it.
    std::optional<FaultPicker> picker_;
    std::uint64_t framesServed_ = 0;

    bool started_ = false;
    std::string slavePath_;
    // The line in place, with the thread serving it; last, so that it is destroyed, and its
    // thread joined, before anything that thread uses.
    std::unique_ptr<PtyLine> line_;
};

}  // namespace zelk::sim
