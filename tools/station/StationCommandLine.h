#pragma once

// What a station's command line asks for, checked before anything is opened or sent.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "records/UnitRecord.h"

namespace zelk::station {

// The exit statuses lines script against.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;            // a unit failed (or was aborted, or not recorded)
inline constexpr int kExitUsage = 2;             // usage or plan error: nothing was sent
inline constexpr int kExitPortUnavailable = 3;   // --once: a port could not be opened
inline constexpr int kExitStoreUnreachable = 4;  // --once: the records store cannot be reached

struct FixtureName {
    int port = 0;        // n of COMn; 0 for a device
    std::string name;    // "COM03", or the device path
    std::string device;  // --device PATH; empty for a COM port
};

// The fixtures that --port NAME and --device PATH options name, COM ports first; empty, with
// `why` set, when a name is no COM port name or a fixture is named twice.
std::vector<FixtureName> FixtureNames(const std::vector<std::string>& ports,
                                      const std::vector<std::string>& devices, std::string& why);

// What a fixture's units are recorded with: the station, the operator, the port (a COM port's
// name) and the device.
records::UnitRecord FixtureIdentity(const std::string& station, const std::string& operatorName,
                                    const FixtureName& fixture);

struct StationOptions {
    std::string plan;
    bool checkPlanOnly = false;  // check-plan PLAN.toml
    bool checkDb = false;        // check-plan --db: the list checked against the store too
    std::vector<FixtureName> fixtures;
    bool once = false;
    long long units = 0;  // 0: no limit
    std::string station;
    std::string operatorName;
    bool json = false;
    std::string logDir;
    std::string db;
    int storeWaitSeconds = 30;  // --store-wait: a unit's one wait for its store; 0: none
};

// Parses the command line. Help and --version go to `out`, a usage error to `err` after the
// program's name. Returns the options, or nothing with `exitStatus` set.
std::optional<StationOptions> ParseStationCommandLine(int argc, const char* const* argv,
                                                      std::ostream& out, std::ostream& err,
                                                      int& exitStatus);

}  // namespace zelk::station
