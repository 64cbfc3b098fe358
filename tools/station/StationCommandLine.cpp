/*
 * Turns the command line into a checked StationOptions, or into one message and an exit status.
 * CLI11 fills the options and two local lists of ports and devices; the combinations it can't
 * judge are then tested in order, and the first that fails supplies the message. Only after that
 * do the lists become fixtures and the missing names get their defaults. FixtureIdentity is used
 * apart from parsing and carries a fixture's name into the unit record.
 */
#include "StationCommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ostream>

#include "CommandLine.h"
#include "Host.h"
#include "ParseArguments.h"
#include "serial/PortScan.h"
#include "version/Version.h"

namespace zelk::station {
namespace {

constexpr const char* kDescription =
    "A production test station for ZELK and QRT display-controller modules: runs a test plan on "
    "every fixture port at once, gives each unit a verdict, hands out network settings from a "
    "list or a pool, and records every unit.";

// The statuses are typed out as text, so a changed kExit constant has to be changed here as well.
constexpr const char* kFooter =
    "Fixture loop (default): each port waits for a module, runs the plan, shows the verdict and\n"
    "waits until the module is gone; Ctrl-C stops. --once: the plan once on each port.\n"
    "\n"
    "Exit status: 0 every unit passed, 1 a unit failed, 2 usage or plan error (nothing sent),\n"
    "3 a port could not be opened (--once), 4 the records store cannot be reached,\n"
    "130 interrupted. records and report: 0 done, 2 usage error, 4 the records store cannot be\n"
    "reached or read, 5 (report) the page cannot be written.";

}  // namespace

// Duplicates are found by the name made from the port number, not by the text typed, so two
// spellings that yield the same number count as one port.
std::vector<FixtureName> FixtureNames(const std::vector<std::string>& ports,
                                      const std::vector<std::string>& devices, std::string& why) {
    std::vector<FixtureName> fixtures;
    for (const std::string& port : ports) {
        const int number = cli::PortNumberOfName(port);
        // 0 can't be a real port: it is the failure value here and marks a device in FixtureName.
        if (number == 0) {
            why = "--port '" + port + "' is no COM port name (COM1 to COM256)";
            return {};
        }
        fixtures.push_back(FixtureName{number, TwoDigitPortName(number), {}});
    }
    for (const std::string& device : devices) fixtures.push_back(FixtureName{0, device, device});
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        // Each name is compared with the earlier ones only: for COM03, COM04, COM03 the match is
        // found at i = 2, j = 0.
        for (std::size_t j = 0; j < i; ++j) {
            if (fixtures[i].name == fixtures[j].name) {
                why = fixtures[i].name + " is given twice; one fixture per port";
                return {};
            }
        }
    }
    return fixtures;
}

// A device fixture leaves `port` unset, which the unit's JSON shows as null, rather than filling
// it with the device path.
records::UnitRecord FixtureIdentity(const std::string& station, const std::string& operatorName,
                                    const FixtureName& fixture) {
    records::UnitRecord unit;
    unit.station = station;
    unit.operatorName = operatorName;
    if (fixture.port > 0) unit.port = fixture.name;
    unit.device = fixture.device;
    return unit;
}

std::optional<StationOptions> ParseStationCommandLine(int argc, const char* const* argv,
                                                      std::ostream& out, std::ostream& err,
                                                      int& exitStatus) {
    StationOptions options;
    std::vector<std::string> ports;
    std::vector<std::string> devices;
    std::string checkPlan;

    CLI::App app{kDescription, "zelk-qrt-station"};
    app.set_version_flag("--version", std::string("zelk-qrt-station ") + kToolVersion);
    app.footer(kFooter);
    app.require_subcommand(0, 1);
    auto* check = app.add_subcommand("check-plan", "parse and check a plan; send nothing");
    // Read into a variable of its own because --plan is bound to options.plan; it is copied over
    // once check-plan is known to have been parsed.
    check->add_option("PLAN", checkPlan, "the plan")->type_name("PLAN.toml")->required();
    // Shares options.db with the station's own --db, so the text alone can't tell which was given.
    // The count of this option does: `--db X check-plan P` fills options.db but leaves checkDb
    // false.
    auto* checkDb =
        check->add_option("--db", options.db, "also list the unit list's rows this store refuses")
            ->type_name("PATH|URL");
    // The readers of the store are run before this parser sees them (main); they are listed
    // here for --help, and found here only when something came before them.
    std::vector<CLI::App*> readers{
        app.add_subcommand("records", "the recorded runs, newest first (records --help)"),
        app.add_subcommand("report", "a yield report as one HTML page (report --help)")};
    // A reader's own options are unknown to this parser. Taking them as extras, and dropping the
    // help flag, lets `--once records --help` get through to the message about the order instead
    // of ending in a parse error or this help.
    for (CLI::App* reader : readers) reader->allow_extras()->set_help_flag();
    app.add_option("--plan", options.plan, "the test plan")->type_name("PLAN.toml");
    app.add_option("--port", ports, "a fixture's port as the window lists it (repeat for more)")
        ->type_name("COMnn");
    app.add_option("--device", devices, "a fixture's device path instead (repeat for more)")
        ->type_name("PATH");
    app.add_flag("--once", options.once, "run the plan once on each port, the module there");
    // The range starts at 1 because 0 in options.units means no limit. The empty description keeps
    // the range out of the help text.
    app.add_option("--units", options.units, "start no unit after N, end when they are done")
        ->type_name("N")
        ->check(CLI::Range(1LL, 1'000'000'000LL).description(""));
    app.add_option("--station", options.station, "this station's name (default: the host name)")
        ->type_name("NAME");
    app.add_option("--operator", options.operatorName, "who runs it (default: $USER)")
        ->type_name("NAME");
    app.add_flag("--json", options.json, "one JSON object per unit on standard output");
    app.add_option("--log", options.logDir, "each port's Tx and Rx lines in a file of its own")
        ->type_name("DIR");
    app.add_option("--db", options.db, "the records store")->type_name("PATH|URL");
    app.add_option("--store-wait", options.storeWaitSeconds,
                   "how long a unit waits in all for a records store out of reach (default 30; "
                   "0: not at all)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0, 3600).description(""));

    if (!cli::ParseArguments(app, argc, argv, "zelk-qrt-station", kExitUsage, out, err, exitStatus))
        return std::nullopt;

    // Tested before the plan and the fixtures: `--once records` names neither, and would otherwise
    // be answered with "which plan?".
    const auto misplaced = std::find_if(readers.begin(), readers.end(),
                                        [](const CLI::App* reader) { return reader->parsed(); });
    std::string why;
    if (misplaced != readers.end()) {
        const std::string name = (*misplaced)->get_name();
        why = name + " comes first: zelk-qrt-station " + name + " [OPTIONS]";
    } else if (check->parsed()) {
        // This branch comes ahead of the plan and fixture tests, so check-plan needs no --port or
        // --device. FixtureNames still runs below and gives an empty list for empty input.
        options.checkPlanOnly = true;
        options.plan = checkPlan;
        options.checkDb = checkDb->count() > 0;
    } else if (options.plan.empty()) {
        why = "which plan? give --plan PLAN.toml";
    } else if (ports.empty() && devices.empty()) {
        why = "which fixtures? give --port COMnn or --device PATH, once per fixture";
    } else if (options.once && options.units > 0) {
        why = "--units is for the fixture loop; --once runs one unit per port";
    }
    // Skipped when a message is already set, so that it isn't overwritten; the test below then
    // covers both sources of failure.
    if (why.empty()) options.fixtures = FixtureNames(ports, devices, why);
    if (!why.empty()) {
        err << "zelk-qrt-station: " << why << "\nRun with --help for more information.\n";
        exitStatus = kExitUsage;
        return std::nullopt;
    }
    // An option given with empty text gets the default too, since only emptiness is tested.
    if (options.station.empty()) options.station = HostName();
    if (options.operatorName.empty()) options.operatorName = UserName();
    exitStatus = kExitPassed;
    return options;
}

}  // namespace zelk::station
