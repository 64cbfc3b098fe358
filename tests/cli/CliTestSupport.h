#pragma once

// The real zelk-qrt-cli run as a child process against a simulated module on a real
// pseudo-terminal, linked into a ports directory as the ZELK_QRT_PORTS links are.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ModuleSimulator.h"

namespace zelk::cli::test {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Every line of `text`, each parsed as one JSON object.
std::vector<Json> JsonLines(const std::string& text);

struct CliRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;

    // Every line of standard output, each parsed as one JSON object.
    std::vector<Json> JsonLines() const;
};

// Runs zelk-qrt-cli with `args`, ZELK_QRT_PORTS set to `portsDirectory`, standard input empty.
// Standard error goes to `stderrFd` when it is given (e.g. a terminal), else it is collected;
// standard output likewise to `stdoutFd`.
CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& portsDirectory,
              int stderrFd = -1, int stdoutFd = -1);

// A started child whose end the test waits for itself (to signal it first).
class CliChild {
  public:
    CliChild(const std::vector<std::string>& args, const std::filesystem::path& portsDirectory);
    ~CliChild();
    void Signal(int signal) const;
    // Collects its output until it ends; returns what it printed and its status.
    CliRun Finish();

  private:
    int pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// A temporary ports directory and a simulated module linked in it as COM3.
class SimulatedPort {
  public:
    explicit SimulatedPort(sim::SimulatorSettings settings = QuickModule());
    ~SimulatedPort();

    // A QRT module whose LED test takes 20 ms instead of seconds.
    static sim::SimulatorSettings QuickModule();

    // Adds a fault in the simulator's words ("silent", "cut 4").
    void Fault(const std::string& words);
    // A fault for the next command frame only: cleared once its reply has gone out, before the
    // module reads the frame after it.
    void FaultOnce(const std::string& words);
    // Every command frame the module has received so far.
    std::vector<Bytes> Frames() const;
    // Every command frame, once at least `count` have been noted; the module notes a frame just
    // after its reply has gone out, so a tool that read the reply may end before. Fails the test
    // after 10 s without them.
    std::vector<Bytes> AwaitFrames(std::size_t count) const;

    sim::ModuleSimulator module;
    std::filesystem::path root;   // removed at the end
    std::filesystem::path ports;  // root/ports, with COM3 linked to the module

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable framed_;
    std::vector<Bytes> frames_;
    bool faultOnce_ = false;
};

}  // namespace zelk::cli::test
