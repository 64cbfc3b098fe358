#pragma once

// A simulated ZELK / QRT module on a pseudo-terminal: the tool opens the slave side as its serial
// port, the simulator serves the module on the master side, on a thread of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "FaultMix.h"
#include "Faults.h"
#include "ModuleBehaviour.h"
#include "protocol/FrameAssembler.h"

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
    // The network settings the module holds now.
    NetworkOctets Network() const;

    // Both are called on the serving thread; set them before Start.
    void OnExchange(ExchangeObserver observer) { onExchange_ = std::move(observer); }
    void OnHangUp(std::function<void()> callback) { onHangUp_ = std::move(callback); }
    void OnFrameRecord(std::function<void(const FrameRecord&)> observer) {
        onRecord_ = std::move(observer);
    }

    // The module vanishes as an unplugged adapter does: serving stops and the pseudo-terminal is
    // closed, so the tool's open port fails. SlavePath() is empty until Replug.
    void Unplug();
    // The module comes back on a new pseudo-terminal (a new SlavePath()). False with `error` when
    // the line cannot be made, or when it is plugged in already.
    bool Replug(std::string& error);
    bool Plugged() const { return master_ >= 0; }

  private:
    using Clock = std::chrono::steady_clock;

    bool OpenLine(std::string& error);
    void StopServing();
    void Serve();
    // Answers one frame; false when serving must end (stopped or hung up).
    bool Respond(const CommandFrame& frame, Clock::time_point firstByte);
    // Answers one frame with the fault the mix picks for it.
    bool RespondMixed(const CommandFrame& frame, const SimulatorSettings& s,
                      Clock::time_point received);
    // The next command frame when the tool has already sent it (whole) and it waits unread.
    std::optional<CommandFrame> WaitingFrame();
    // Frames what has been read so far: the next whole command frame, if there is one; the bytes
    // after it stay pending.
    std::optional<CommandFrame> TakeFrame();
    // Writes `bytes` to the master, paced or at once; false when stopped.
    bool Send(const std::vector<std::uint8_t>& bytes, bool paced);
    bool WriteAll(const std::uint8_t* bytes, std::size_t count);
    // Waits until `deadline`; false when woken to stop.
    bool WaitUntil(Clock::time_point deadline);
    void HangUp();
    void CloseLine();

    mutable std::mutex mutex_;
    SimulatorSettings settings_;
    NetworkOctets network_;

    std::string slavePath_;
    int master_ = -1;
    int keptSlave_ = -1;  // keeps the line up while the tool has the port closed
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
    FrameAssembler assembler_;
    ExchangeObserver onExchange_;
    std::function<void()> onHangUp_;
    std::function<void(const FrameRecord&)> onRecord_;
    std::optional<FaultPicker> picker_;
    std::uint64_t framesServed_ = 0;
    std::vector<std::uint8_t> pending_;  // read from the line, not yet framed
};

}  // namespace zelk::sim
