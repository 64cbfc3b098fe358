/*
 * Turns the arguments into OperatorOptions with CLI11, fixture names included. Parsing and then
 * the reading of the fixtures can each end the call with nothing returned and `exitStatus` set;
 * otherwise the options are filled in and the status is 0. The same program name heads the help,
 * the version and the error text.
 */
#include "OperatorOptions.h"

#include <CLI/CLI.hpp>
#include <ostream>

#include "version/Version.h"

namespace zelk::operator_ {

namespace {

constexpr const char* kProgram = "zelk-qrt-operator";

constexpr const char* kFooter =
    "Without --plan or a fixture the set-up view opens, filled with the last settings.\n"
    "A PostgreSQL password comes from the pgpass file or PGPASSWORD, or is typed in the set-up\n"
    "view at each start; it is never saved. The toolkit's own options apply too, e.g.\n"
    "-platform offscreen. See zelk-qrt-operator(1).";

}  // namespace

std::optional<OperatorOptions> ParseOperatorCommandLine(int argc, const char* const* argv,
                                                        std::ostream& out, std::ostream& err,
                                                        int& exitStatus) {
    CLI::App app{
        "ZELK / QRT Station: the production station's window for line operators, one "
        "tile per fixture",
        kProgram};
    app.footer(kFooter);
    // Without this, the toolkit's arguments would make the parse throw.
    app.allow_extras();
    app.set_version_flag("--version", std::string(kProgram) + " " + kToolVersion);
    // The flag below is bound straight to `options.fullScreen`, while the texts go through plain
    // locals first, so that an option left out can be told from one given.
    OperatorOptions options;
    std::string plan;
    std::vector<std::string> ports;
    std::vector<std::string> devices;
    std::string db;
    std::string stationName;
    std::string operatorName;
    app.add_option("--plan", plan, "the test plan")->type_name("PLAN.toml");
    app.add_option("--port", ports, "a fixture's port as the window lists it (repeat for more)")
        ->type_name("COMnn");
    app.add_option("--device", devices, "a fixture's device path instead (repeat for more)")
        ->type_name("PATH");
    app.add_option("--db", db, "the records store: an SQLite file or a postgresql:// URL")
        ->type_name("PATH|URL");
    app.add_option("--station", stationName, "the station's name in the records");
    app.add_option("--operator", operatorName, "the operator's name or badge in the records");
    app.add_flag("--full-screen", options.fullScreen, "fill the screen (a panel at the line)");
    try {
        // Help and version requests also arrive as a ParseError. `app.exit` prints them to `out`
        // and returns 0, and prints real errors to `err` with a nonzero status; the caller gets no
        // options either way and should leave with `exitStatus`.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        exitStatus = app.exit(error, out, err);
        return std::nullopt;
    }
    std::string why;
    // A problem is reported through `why`; left empty, it means that the fixtures are good. No
    // fixture at all is not refused here, since the set-up view can supply them.
    options.fixtures = station::FixtureNames(ports, devices, why);
    if (!why.empty()) {
        err << kProgram << ": " << why << "\nRun with --help for more information.\n";
        exitStatus = station::kExitUsage;
        return std::nullopt;
    }
    // Asked by count, so an option not given stays nullopt.
    if (app.count("--plan")) options.plan = plan;
    if (app.count("--db")) options.db = db;
    if (app.count("--station")) options.station = stationName;
    if (app.count("--operator")) options.operatorName = operatorName;
    exitStatus = 0;
    return options;
}

}  // namespace zelk::operator_
