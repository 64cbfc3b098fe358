/*
 * Gives addresses back in the store on request, and checks a plan's unit list against the
 * addresses the store already holds. RunReleaseCommand builds a complete ReleaseRequest first and
 * only then opens the store and calls ReleaseOnPurpose. CheckPlanAgainstStore prints a summary of
 * the plan and, if asked to, opens the store through OpenStoreForReading and passes it to
 * RefusedListRows, which does the comparing and prints nothing itself. In both, a store that fails
 * and a request that finds a problem end in different exit statuses.
 */
#include "ReleaseCommand.h"

#include <CLI/CLI.hpp>

#include <map>
#include <ostream>

#include "Host.h"
#include "RecordsCommand.h"
#include "records/OpenStore.h"
#include "station/UnitRunner.h"

namespace zelk::station {
namespace {

constexpr const char* kProgram = "zelk-qrt-station release";
// The same numbers as kRecordsUsage and kRecordsUnreachable, so a script can treat the subcommands
// alike.
constexpr int kUsage = 2;
constexpr int kUnreachable = 4;

}  // namespace

int RunReleaseCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Gives an address back on purpose, confirmed or not: the one --ip names, or every "
        "address of the MAC --mac names. The release is recorded with its reason.",
        kProgram};
    std::string db, ip, mac, reason, station, operatorName;
    app.add_option("--db", db, "the store: an SQLite file or a postgresql:// URL")
        ->type_name("PATH|URL");
    auto* ipOption = app.add_option("--ip", ip, "the address to give back")->type_name("IP");
    // Since the parser refuses --ip together with --mac, at most one of the two is set in the
    // request; the lines below rely on that.
    app.add_option("--mac", mac, "every address of this MAC, as on the label or 12 hex digits")
        ->type_name("MAC")
        ->excludes(ipOption);
    app.add_option("--reason", reason, "why, for the record (a scrapped unit, a corrected list)")
        ->type_name("TEXT")
        ->required();
    app.add_option("--station", station, "this station's name (default: the host name)")
        ->type_name("NAME");
    app.add_option("--operator", operatorName, "who releases it (default: $USER)")
        ->type_name("NAME");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A call for help also arrives as a ParseError, with exit code 0, and ends as kReleaseDone
        // without anything being released.
        return app.exit(error, out, err) == 0 ? kReleaseDone : kUsage;
    }
    const auto usage = [&](const std::string& message) {
        err << kProgram << ": " << message << '\n';
        return kUsage;
    };
    records::ReleaseRequest request;
    if (ip.empty() && mac.empty()) return usage("which address? give --ip IP or --mac MAC");
    if (!ip.empty()) {
        std::string why;
        request.ip = ParseAddress(ip, why);
        if (!request.ip) return usage("--ip " + ip + ": " + why);
    }
    if (!mac.empty()) {
        request.mac = records::LabelMac(mac);
        if (!request.mac)
            return usage("--mac " + mac +
                         " is not a MAC as on a label (00:1A:2B:3C:4D:FF) or 12 hex digits");
    }
    // required() only makes sure the option is there; a reason of blanks gets past the parser and
    // is stopped here.
    if (reason.find_first_not_of(" \t") == std::string::npos)
        return usage("--reason must say why the address goes back");
    request.reason = reason;
    // Station and operator go into one text with a space between: "bench2 op1". The host and the
    // login name are looked up only for the part that was not given.
    request.by = (station.empty() ? HostName() : station) + " " +
                 (operatorName.empty() ? UserName() : operatorName);
    request.at = std::chrono::system_clock::now();

    const records::LocationReading location = records::ReadStoreLocation(db);
    if (!location.location) return usage(location.error);
    // Releasing changes the store, so this does not go through OpenStoreForReading, which opens a
    // reader.
    auto opened = records::OpenRecordArchive(*location.location);
    if (!opened.archive) {
        err << kProgram << ": " << opened.error << '\n';
        return kUnreachable;
    }
    std::vector<records::ReleasedAddress> released;
    const records::StoreStatus done = opened.archive->ReleaseOnPurpose(request, released);
    if (!done.Done()) {
        err << kProgram << ": " << done.text << '\n';
        return kUnreachable;
    }
    // The store answered but had nothing to give back, which is neither a usage error nor an
    // unreachable store, so it has a status of its own.
    if (released.empty()) {
        err << kProgram << ": nothing to release: the store gives "
            << (request.ip ? records::DottedQuad(*request.ip) : *request.mac)
            << (request.ip ? " to no MAC" : " no address") << '\n';
        return kReleaseNothing;
    }
    // With --mac there can be several addresses, one line for each.
    for (const records::ReleasedAddress& address : released)
        out << "released " << records::DottedQuad(address.ip) << " of " << address.mac << '\n';
    return kReleaseDone;
}

int CheckPlanAgainstStore(const StationOptions& options, const Plan& plan, std::ostream& out,
                          std::ostream& err) {
    // Printed before the store is looked at, so the plan's name and hash appear even when the
    // check fails.
    out << options.plan << ": " << plan.steps.size() << " steps, plan \"" << plan.name
        << "\", sha256 " << plan.hash << '\n';
    if (!options.checkDb) return kExitPassed;
    // Its statuses are the station's own: 2 for a location that is none, 4 for a store out of
    // reach.
    const StoreForReading opened = OpenStoreForReading(options.db, "zelk-qrt-station", err);
    if (!opened.archive) return opened.status;
    std::vector<std::string> refused;
    std::string error;
    if (!RefusedListRows(plan, *opened.archive, refused, error)) {
        err << "zelk-qrt-station: " << error << '\n';
        return kExitStoreUnreachable;
    }
    // The pointer is null for a plan without a unit list, but then RefusedListRows has added no
    // lines and the loop that uses it does not run.
    const auto* list = std::get_if<UnitList>(&plan.addresses);
    for (const std::string& line : refused)
        err << "zelk-qrt-station: " << list->fileName << ": " << line << '\n';
    // A list that clashes with the store counts as a usage error, after all its refused rows have
    // been shown, not just the first.
    return refused.empty() ? kExitPassed : kExitUsage;
}

// The result says whether the comparison could be made, not whether the list is good: clashes come
// back in `refused` with true, and false means the store could not be read and `error` says why.
bool RefusedListRows(const Plan& plan, records::RecordArchive& archive,
                     std::vector<std::string>& refused, std::string& error) {
    const auto* list = std::get_if<UnitList>(&plan.addresses);
    // A plan without a unit list has no rows to compare, so the store is not read at all.
    if (list == nullptr) return true;
    std::map<records::Octets, records::AddressHolder> holders;
    // One pass over the store builds the table, and each list row is then a lookup. Addresses
    // without a MAC belong to nobody and are left out; a holder without a claim time gets the
    // clock's epoch in its place.
    const records::StoreStatus read = archive.ForEachAddress([&](const auto& address) {
        if (address.mac)
            holders.emplace(address.ip,
                            records::AddressHolder{
                                *address.mac,
                                address.claimed.value_or(std::chrono::system_clock::time_point{})});
    });
    // Stops before comparing, because a table cut short could miss a holder and let a clashing row
    // pass.
    if (!read.Done()) {
        error = read.text;
        return false;
    }
    for (const auto& [mac, settings] : list->units) {
        const auto held = holders.find(settings.ip);
        // An address held by the row's own MAC is no clash, so a list can be checked again after
        // its units have claimed their addresses. The MACs are compared as text, so both sides
        // must be written in the same form.
        if (held != holders.end() && held->second.mac != mac)
            refused.push_back(mac + ": " + HeldElsewhereText(*list, settings.ip, held->second));
    }
    return true;
}

}  // namespace zelk::station
