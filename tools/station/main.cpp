// zelk-qrt-station: the production test station. See docs/station.md.

#include <csignal>
#include <iostream>
#include <optional>
#include <string_view>

#include "Host.h"
#include "RecordsCommand.h"
#include "ReleaseCommand.h"
#include "ReportCommand.h"
#include "Station.h"
#include "StationCommandLine.h"
#include "StationStore.h"
#include "text/Utf8.h"

int main(int argc, char** argv) {
    using namespace zelk::station;
    // Arguments, paths, names and output in UTF-8, whatever the ANSI code page.
    zelk::Utf8Arguments arguments(argc, argv);
    argc = arguments.Count();
    argv = arguments.Values();
    const zelk::Utf8ConsoleOutput console;
#ifndef _WIN32
    // A reader of standard output that goes away (`--json | head`) must not end the units under
    // way on the other fixtures: a write to it fails instead, and the units are in the store.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The readers of the store take their own options; everything else is a station's run.
    const std::string_view subcommand = argc > 1 ? argv[1] : "";
    if (subcommand == "records") return RunRecordsCommand(argc - 1, argv + 1, std::cout, std::cerr);
    if (subcommand == "report") return RunReportCommand(argc - 1, argv + 1, std::cout, std::cerr);
    if (subcommand == "release") return RunReleaseCommand(argc - 1, argv + 1, std::cout, std::cerr);
    int status = kExitPassed;
    const auto options = ParseStationCommandLine(argc, argv, std::cout, std::cerr, status);
    if (!options) return status;
    const auto plan = CheckedPlan(options->plan, std::cerr);
    if (!plan) return kExitUsage;
    if (options->checkPlanOnly) return CheckPlanAgainstStore(*options, *plan, std::cout, std::cerr);
    const zelk::records::LocationReading db = zelk::records::ReadStoreLocation(options->db);
    if (!db.location) {
        std::cerr << "zelk-qrt-station: " << db.error << '\n';
        return kExitUsage;
    }
    // Standard error, so that --json's output stays the units' alone.
    std::cerr << "zelk-qrt-station: records store " << db.location->Shown() << '\n';
    StationStore opened = OpenStationStore(*db.location, !options->once);
    if (!opened.store) {
        std::cerr << "zelk-qrt-station: the records store cannot be reached: " << opened.error
                  << '\n';
        return kExitStoreUnreachable;
    }
    SystemLoopClock clock;
    const bool live = StandardOutputTakesLiveTable();
    // A selection in the console would hold the live table while the fixtures go on testing.
    std::optional<QuickEditOff> quickEdit;
    if (live && !options->json) quickEdit.emplace();
    return RunStation(*options, *plan, *opened.store, clock, std::cout, std::cerr, live);
}
