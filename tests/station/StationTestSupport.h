#pragma once

// A rack of simulated modules on real pseudo-terminals, linked as COM1 … COMn in a ports
// directory, and the real zelk-qrt-station run against them as a child process.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ModuleSimulator.h"

namespace zelk::station::test {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

struct StationRun {
    int status = -1;  // the exit status; 128 + n for a child ended by signal n
    std::string out;
    std::string err;
    std::vector<Json> Units() const;  // every line of standard output as JSON
};

// One simulated module; its MAC ends in `index` so that every module of a rack differs.
class RackModule {
  public:
    RackModule(int index, sim::SimulatorSettings settings);
    ~RackModule();
    // Applies `words` ("silent", "refuse") from the first command with code `code` on.
    void FaultFrom(std::uint8_t code, const std::string& words);
    void Fault(const std::string& words);
    std::size_t FramesSeen() const;

    sim::ModuleSimulator module;

  private:
    mutable std::mutex mutex_;
    std::size_t frames_ = 0;
    std::uint8_t faultCode_ = 0;
    std::string faultWords_;
};

class Rack {
  public:
    // `count` QRT modules whose LED test takes `ledMs`.
    explicit Rack(int count, std::uint32_t ledMs = 20);
    ~Rack();

    // Writes `name` into the rack's folder (plans, unit lists); returns its path.
    std::filesystem::path Write(const std::string& name, const std::string& text) const;
    // "--port COM1 --port COM2 ..." for the first `count` modules (all when 0).
    std::vector<std::string> PortArgs(int count = 0) const;
    // Links COM<n> to the module's current device again (after a replug).
    void Relink(int index);
    // The records store a station run against `ports` writes to without --db.
    std::filesystem::path DefaultStore() const;

    std::vector<std::unique_ptr<RackModule>> modules;  // modules[i] is COM<i+1>
    std::filesystem::path root;
    std::filesystem::path ports;
};

// The station as a child process, standard input empty, its default records store in the
// folder above `ports` (Rack::DefaultStore).
class StationChild {
  public:
    StationChild(const std::vector<std::string>& args, const std::filesystem::path& ports,
                 const std::string& program = ZELK_QRT_STATION);
    ~StationChild();
    void Signal(int signal) const;
    // Waits until standard error (the events with --json) holds `text`; false after `seconds`.
    bool WaitForEvent(const std::string& text, int seconds = 20);
    // Closes the reading end of standard output, as a reader that exits does.
    void StopReadingOutput();
    StationRun Finish();

  private:
    int pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outText_;
    std::string errText_;
};

StationRun RunStation(const std::vector<std::string>& args, const std::filesystem::path& ports);

}  // namespace zelk::station::test
