#pragma once

// What the records tests and their helper program write: sample units as a station records them,
// the MACs of numbered units, and a temporary folder.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "records/UnitRecord.h"

namespace zelk::testing {

// A temporary folder, removed with everything in it: under /tmp, or the user's Temp folder on
// Windows.
class TempFolder {
  public:
    TempFolder() {
        namespace fs = std::filesystem;
        std::random_device random;
        // create_directory makes it only when no such folder exists: the name is this test's.
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "zelk-records-%08x", random());
            const fs::path candidate = fs::temp_directory_path() / name;
            if (fs::create_directory(candidate)) path_ = candidate.string();
        }
        if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// A unit as a station records it: `stepCount` steps of the example plan, every field filled.
inline records::UnitRecord SampleUnit(const std::string& mac, std::int64_t startedSeconds,
                                      records::Verdict verdict = records::Verdict::Pass,
                                      int stepCount = 7) {
    using namespace std::chrono;
    records::UnitRecord unit;
    unit.station = "line-1";
    unit.operatorName = "Dana O'Brien";  // a quote, bound like every other value
    unit.port = "COM03";
    unit.device = "/dev/ttyUSB0";
    unit.plan = "QRT final test";
    unit.planHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    unit.mac = mac;
    unit.started = system_clock::time_point{seconds{startedSeconds}} + microseconds{250};
    unit.ended = unit.started + milliseconds{2400};
    unit.verdict = verdict;
    const char* commands[] = {"version", "bic", "xy", "led", "mac", "set-ip", "get-ip"};
    for (int i = 0; i < stepCount; ++i) {
        records::StepRecord step;
        step.command = commands[i % 7];
        step.result = "ok";
        step.tx = "02 56 30 03";
        step.rx = "02 56 31 30 41 42 30 30 30 31 03";
        step.ms = 12.5 + i;
        if (step.command == "version") {
            step.fields = {{"model", "VRB-1150"}, {"version", "10AB0001"}};
            step.expected = {{"version", {"10AB0001", "10AB0002"}}};
        }
        if (step.command == "mac") step.fields = {{"mac", mac}};
        unit.steps.push_back(step);
    }
    if (verdict != records::Verdict::Pass && !unit.steps.empty()) {
        unit.steps.back().result = "timeout";
        unit.steps.back().tries = 2;
        unit.steps.back().dropped = {"02 41 03"};
        unit.steps.back().reason = "no reply'); DROP TABLE runs; --";
        unit.reason = unit.steps.back().reason;
    }
    if (stepCount >= 6) {
        unit.address = records::NetworkSettings{
            {192, 168, 10, 100}, {255, 255, 255, 0}, {192, 168, 10, 1}, {8, 8, 8, 8}, {0, 0, 0, 0}};
    }
    return unit;
}

// The MAC of the n-th unit of a test, as on a label.
inline std::string MacNumber(int n) {
    char text[18];
    std::snprintf(text, sizeof text, "00:1A:2B:3C:%02X:%02X", (n >> 8) & 0xff, n & 0xff);
    return text;
}

}  // namespace zelk::testing
