#pragma once

// A rack of simulated modules in one process, as a production line's fixtures: module k on its
// own pseudo-terminal behind DIR/COM<k>, each a ModuleSimulator of its own. With units, the
// rack also plays the operator: a unit stays in its fixture until it has been tested, is taken
// out, and after a gap the next one is put in, with the next MAC and perhaps a defect.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Defects.h"
#include "ModuleSimulator.h"
#include "PortLink.h"

namespace zelk::sim {

struct RackSettings {
    int modules = 1;
    std::filesystem::path linkDir;
    int comBase = 1;                                         // the first module's COM number
    SimulatorSettings module;                                // the healthy module of every fixture
    MacAddress macBase{0x00, 0x1A, 0x2B, 0x00, 0x00, 0x01};  // the first unit's MAC
    bool units = false;                                      // units come and go
    double dwellS = 6;                                       // a unit stays in at least this long
    double gapS = 5;                                         // a fixture stays empty this long
    bool dwellFixed = false;  // a unit leaves when its dwell is over, tested or not
    bool unplug = false;      // a unit taken out takes its line with it
    DefectMix defects;
    std::uint64_t seed = 1;
};

// Nothing but looks for this long after the last other command, and a unit counts as tested.
inline constexpr std::chrono::milliseconds kQuietBeforeRemoval{1500};
// A unit whose MAC a new one copies has been in its fixture at least this long, and a look has
// read its MAC within this time: a station is watching it.
inline constexpr std::chrono::milliseconds kCopiedUnitIn{1000};
inline constexpr std::chrono::milliseconds kCopiedMacRead{2000};
// A unit a clone copies stays in until a look has read the clone, and this long after: both are
// in at once, as two modules flashed from one image are, and the clone's station meets the
// original's mark.
inline constexpr std::chrono::milliseconds kOriginalStaysAfterCloneRead{1000};

// A unit put into a fixture or taken out of it.
struct UnitEvent {
    bool in = true;
    int com = 0;
    MacAddress mac{};  // the MAC the unit reports
    Defect defect = Defect::None;
    std::chrono::system_clock::time_point at;
};

class Rack {
  public:
    explicit Rack(RackSettings settings);
    ~Rack();
    Rack(const Rack&) = delete;
    Rack& operator=(const Rack&) = delete;

    // Sees every unit put in and taken out, in order; on the rack's own thread (the first units
    // on the thread that calls Start). Set before Start.
    void OnUnitEvent(std::function<void(const UnitEvent&)> observer) {
        onUnit_ = std::move(observer);
    }

    // Sees every exchange of every module: its COM number, the command, the reply (empty: none);
    // on the module's serving thread. Set before Start.
    void OnExchange(
        std::function<void(int, const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&)>
            observer) {
        onExchange_ = std::move(observer);
    }

    // Opens every line, places every link, puts the first units in. False with `error` naming
    // what failed; `notes` gets what is worth saying (a stale link replaced).
    bool Start(std::string& error, std::vector<std::string>& notes);
    // Stops the units and every line, and removes the links.
    void Stop();

    // "COM1 = /dev/pts/5", one a module.
    std::vector<std::string> PortLines() const;
    // Carries out one control line ("COM3 fault silent", "swap", "status"); the lines to answer.
    // `quit` turns true when the line asks the rack to end.
    std::vector<std::string> Control(std::string_view line, bool& quit);

  private:
    using Clock = std::chrono::steady_clock;
    struct Fixture;

    void Watch(Fixture& fixture);
    void PutIn(Fixture& fixture, Clock::time_point at);
    void TakeOut(Fixture& fixture, Clock::time_point at);
    // When the fixture's next change is due; nothing while a command is under way.
    std::optional<Clock::time_point> DueAt(const Fixture& fixture) const;
    void Schedule();
    double Jitter();
    void Tell(const Fixture& fixture, bool in);
    std::vector<std::string> Addressed(std::string_view line, bool& quit,
                                       const std::vector<Fixture*>& targets);

    RackSettings settings_;
    std::function<void(const UnitEvent&)> onUnit_;
    std::function<void(int, const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&)>
        onExchange_;
    std::vector<std::unique_ptr<Fixture>> fixtures_;
    std::uint64_t nextMac_ = 0;
    DefectPicker defects_;
    std::mt19937_64 times_;

    // Held while lines, links and units change, by the rack's thread and the control channel.
    std::mutex changing_;
    // Guards what the serving threads report and the requests to the rack's thread.
    mutable std::mutex state_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool started_ = false;
    std::thread scheduler_;
};

}  // namespace zelk::sim
