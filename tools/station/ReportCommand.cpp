/*
 * Turns the command line into a run filter, reads the store into a ReportData, renders the page
 * and puts it in place by a rename. Each stage ends the command with its own exit status, so the
 * order matters: the arguments and the period are checked before the store is opened, and the
 * store is read to its end before anything is written. A failed read therefore leaves an earlier
 * page at the target untouched.
 */
#include "ReportCommand.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "RecordsCommand.h"
#include "ReportHtml.h"
#include "text/Utf8.h"

namespace zelk::station {
namespace {

constexpr const char* kProgram = "zelk-qrt-station report";
constexpr int kReportUnwritable = 5;

}  // namespace

int RunReportCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Writes one HTML page, viewable without a network: yield per day, units per "
        "hour per station, failures by step and reason, firmware versions seen and the "
        "address pools' use.",
        kProgram};
    std::string db, since, until, outPath;
    app.add_option("--db", db, "the store: an SQLite file or a postgresql:// URL")
        ->type_name("PATH|URL");
    app.add_option("--since", since, "runs started from then (a date: from its midnight)")
        ->type_name("DATE");
    app.add_option("--until", until, "runs started until then (a date: the whole day)")
        ->type_name("DATE");
    app.add_option("--out", outPath, "the HTML file to write")->required()->type_name("FILE");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 throws for --help as well, with an exit code of 0. `exit` prints the help or the
        // complaint, and its code tells which of the two statuses applies.
        return app.exit(error, out, err) == 0 ? kRecordsOk : kRecordsUsage;
    }

    records::RunFilter filter;
    ReportData data;
    if (const std::string complaint = FilterPeriod(since, until, filter); !complaint.empty()) {
        err << kProgram << ": " << complaint << '\n';
        return kRecordsUsage;
    }
    // The dates are shown as typed: --since 2024-05-01 alone gives "since 2024-05-01", no date at
    // all gives "all runs".
    data.period = since.empty() && until.empty() ? "all runs"
                  : since.empty()                ? "until " + until
                  : until.empty()                ? "since " + since
                                                 : since + " to " + until;

    const StoreForReading opened = OpenStoreForReading(db, kProgram, err);
    if (!opened.archive) return opened.status;
    data.store = opened.shown;
    if (const std::string error = CollectReport(*opened.archive, filter, data); !error.empty()) {
        err << kProgram << ": " << error << '\n';
        return kRecordsUnreachable;
    }
    // Written beside the target and renamed over it, so a reader never sees half a page. The C
    // library's rename does not replace a file on Windows; the standard library's does, on both.
    const std::string partial = outPath + ".partial";
    {
        std::ofstream file(PathFromUtf8(partial), std::ios::binary | std::ios::trunc);
        file << ReportHtml(data);
        // Closing writes out what is still buffered, so the test below also sees a disk that
        // filled up at the very end. It also has to come before the rename, as Windows does not
        // rename a file held open this way.
        file.close();
        if (!file) {
            // An error while removing is dropped, since the failed write is what the user has to
            // hear about.
            std::error_code ignored;
            std::filesystem::remove(PathFromUtf8(partial), ignored);
            err << kProgram << ": cannot write " << outPath << '\n';
            return kReportUnwritable;
        }
    }
    std::error_code renamed;
    std::filesystem::rename(PathFromUtf8(partial), PathFromUtf8(outPath), renamed);
    if (renamed) {
        std::error_code ignored;
        std::filesystem::remove(PathFromUtf8(partial), ignored);
        err << kProgram << ": cannot write " << outPath << '\n';
        return kReportUnwritable;
    }
    out << "wrote " << outPath << ": " << data.runs << " runs\n";
    return kRecordsOk;
}

}  // namespace zelk::station
