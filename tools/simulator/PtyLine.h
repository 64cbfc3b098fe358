#pragma once

// The module's end of one pseudo-terminal, from plugging in to unplugging: the pair, the pipe
// that interrupts every wait on it, and the thread that serves it. One object owns all three, so
// that unplugging, replugging and stopping are nothing but destroying one line and opening
// another: the destructor stops and joins the thread before it closes anything, no thread
// outlives its line, and no descriptor is closed under a thread still using it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zelk::sim {

class PtyLine {
  public:
    using Clock = std::chrono::steady_clock;
    using ServeFunction = std::function<void(PtyLine&)>;

    // Opens a pseudo-terminal pair, its slave in raw mode at 115200 baud and held open so that
    // the line stays up while the tool has the port closed, then runs `serve` on a thread of its
    // own. Null with `error` naming the failed step.
    static std::unique_ptr<PtyLine> Open(ServeFunction serve, std::string& error);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // The device the tool opens, e.g. /dev/pts/5.
    const std::string& SlavePath() const { return slavePath_; }
    // The serving thread has hung the line up. Safe on any thread.
    bool HungUp() const { return hungUp_.load(); }

    // The rest is for the serving thread alone; each returns false once the line is being
    // destroyed, and the serving function should then return.

    // Waits for bytes from the tool and appends them to `bytes`.
    bool Read(std::vector<std::uint8_t>& bytes);
    // Appends whatever the tool has sent already, without waiting.
    void ReadWaiting(std::vector<std::uint8_t>& bytes);
    // Writes all of `bytes`, waiting for room while the tool does not read. When nobody has the
    // port open the bytes are lost, as on a real line.
    bool Write(std::span<const std::uint8_t> bytes);
    // Waits until `deadline`.
    bool WaitUntil(Clock::time_point deadline);
    // Closes the module's ends of the pair, so that the tool's open port sees the line hang up.
    void HangUp();

  private:
    PtyLine() = default;
    void CloseAll();

    int master_ = -1;
    int keptSlave_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string slavePath_;
    std::atomic<bool> hungUp_{false};
    std::thread thread_;  // last: started once everything it uses is in place
};

}  // namespace zelk::sim
