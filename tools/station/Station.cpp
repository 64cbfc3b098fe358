/*
 * Runs one thread per fixture and reports what they do. The threads push FixtureEvents into one
 * queue, and the calling thread alone takes them out and hands them to Display, which therefore
 * needs no lock. Logs, and with --once also the ports and the store, are checked before the first
 * thread starts, so a failure there returns with nothing to stop. The loop then runs until every
 * thread's Stopped event has come, or until the time allowed after an interruption is over. The
 * exit status follows from the interruption or from Display's count of units that did not pass.
 */
#include "Station.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "ExchangeLog.h"
#include "Interruption.h"
#include "PortList.h"
#include "UnitJson.h"
#include "serial/PortDiscovery.h"
#include "station/SerialFixturePort.h"
#include "text/Utf8.h"

namespace zelk::station {
namespace {

namespace fs = std::filesystem;
using Kind = FixtureEvent::Kind;

// After Ctrl-C: the whole station's end, whatever the store does.
constexpr std::chrono::milliseconds kStopWithin{4500};

bool Interrupted() {
    return cli::InterruptingSignal() != 0;
}

// What one fixture shows: the unit under way, or the last unit's verdict (kept until the next
// unit starts, with "[removed]" once the fixture is empty) and the fixture's state beside it.
struct Row {
    std::string port;
    std::string status = "waiting";
    std::string verdict;  // the last unit's, with its failing step and reason; empty while one runs
    bool removed = false;
    std::string mac;

    // With a verdict on show the status only follows it: a passed unit that was taken out, with
    // the fixture waiting again, reads "PASS [removed]; waiting". While a unit runs the verdict is
    // empty and the status stands alone.
    std::string State() const {
        if (verdict.empty()) return status;
        return verdict + (removed ? " [removed]" : "") + (status.empty() ? "" : "; " + status);
    }
};

// The events as a person sees them: a live table on a terminal, else one plain line per event.
// With --json, standard output carries only the units' JSON and the events go to `err`.
class Display {
  public:
    Display(const StationOptions& options, std::ostream& out, std::ostream& err, bool interactive)
        : json_(options.json),
          live_(interactive && !options.json),
          out_(out),
          events_(options.json ? err : out),
          started_(std::chrono::steady_clock::now()) {
        // Rows are in the order of options.fixtures, because an event names its fixture by that
        // index.
        for (const FixtureName& fixture : options.fixtures)
            rows_.push_back(Row{fixture.name, "waiting", {}, false, {}});
    }

    void Show(const FixtureEvent& event) {
        Row& row = rows_.at(event.fixture);
        std::string line;
        switch (event.kind) {
            case Kind::Waiting:
                row.status = "waiting";
                break;
            case Kind::PortMissing:
                row.status = "waiting (" + event.text + ")";
                break;
            case Kind::PortUnusable:
            case Kind::Refusing:
                row.status = event.text;
                break;
            case Kind::StoreUnreachable:
                row.status = "records store unreachable: " + event.text;
                break;
            case Kind::StoreUnwritable:
                row.status = "records store not writable: " + event.text;
                break;
            case Kind::Started:
                // The last unit's verdict stays until here, so an operator can read it until the
                // next unit starts. The MAC is whatever text the event has, which is empty with
                // --once.
                row.removed = false;
                row.verdict.clear();
                row.status = "running";
                row.mac = event.text;
                break;
            case Kind::Step:
                row.status = "running " + event.text;
                break;
            case Kind::Ended:
                // An Ended event must carry its unit, which is read here without a test.
                Ended(row, *event.unit);
                break;
            case Kind::Gone:
                row.removed = true;
                row.status.clear();
                break;
            case Kind::Stopped:
                row.status = "stopped";
                break;
        }
        // In plain mode a Waiting event with a text changes the row but prints no line; any other
        // event prints one.
        if (live_) {
            Redraw();
        } else if (event.kind != Kind::Waiting || event.text.empty()) {
            events_ << row.port << ' ' << row.State() << (row.mac.empty() ? "" : " " + row.mac)
                    << '\n';
            events_.flush();
        }
    }

    // Units that ended without passing: failed or aborted.
    long long Failed() const { return failed_; }

  private:
    // Takes the last entry of the unit's steps as the one that ended it, giving for example "FAIL
    // step: reason". The steps may be empty, and then the reason stands alone. An aborted unit
    // counts as failed and so affects the exit status.
    void Ended(Row& row, const records::UnitRecord& unit) {
        row.mac = unit.mac.value_or("");
        row.status.clear();
        if (unit.verdict == records::Verdict::Pass) {
            ++passed_;
            row.verdict = "PASS";
        } else {
            ++failed_;
            const std::string step =
                unit.steps.empty() ? std::string() : unit.steps.back().command + ": ";
            row.verdict = (unit.verdict == records::Verdict::Aborted ? "ABORTED " : "FAIL ") +
                          step + unit.reason.value_or("");
        }
        // Flushing after each unit hands its line to a reader at once and brings a closed output
        // to light. The stream then stays in its failed state, so outputLost_ limits the notice to
        // one.
        if (json_) {
            out_ << UnitJsonLine(unit) << '\n';
            out_.flush();
            if (!out_ && !outputLost_) {
                outputLost_ = true;
                events_ << "standard output is closed: from here on the units' JSON is in the "
                           "records store only\n";
                events_.flush();
            }
        }
    }

    void Redraw() {
        std::ostringstream screen;
        // Moves the cursor up over the table drawn before, to the start of its first line; the
        // first time there is nothing to go back over. Anything else written to the terminal in
        // between would shift the table.
        if (drawn_ > 0) screen << "\x1b[" << drawn_ << "F";
        const double hours =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count() /
            3600.0;
        char counts[128];
        // The rate covers all ended units since this object was made, so 30 units in half an hour
        // show as 60.
        std::snprintf(counts, sizeof counts, "passed %lld  failed %lld  per hour %.0f", passed_,
                      failed_, hours > 0 ? static_cast<double>(passed_ + failed_) / hours : 0.0);
        screen << "\x1b[2K"
               << "PORT        STATE                                              MAC\n";
        for (const Row& row : rows_) {
            char text[256];
            // The state is padded or cut to 50 bytes, which keeps the MAC column in place and a
            // long reason from wrapping. A wrapped row would take more lines than drawn_ counts.
            std::snprintf(text, sizeof text, "%-11s %-50.50s %s", row.port.c_str(),
                          row.State().c_str(), row.mac.c_str());
            screen << "\x1b[2K" << text << '\n';
        }
        screen << "\x1b[2K" << counts << '\n';
        // The rows plus the heading and the line of counts: four fixtures make 6 lines to go back
        // over.
        drawn_ = static_cast<int>(rows_.size()) + 2;
        out_ << screen.str();
        out_.flush();
    }

    bool json_;
    bool live_;
    std::ostream& out_;
    std::ostream& events_;
    std::vector<Row> rows_;
    long long passed_ = 0;
    long long failed_ = 0;
    int drawn_ = 0;
    bool outputLost_ = false;
    std::chrono::steady_clock::time_point started_;
};

// One fixture's line, identity and log.
struct FixtureLine {
    std::unique_ptr<SerialFixturePort> port;
    records::UnitRecord identity;
    std::unique_ptr<cli::ExchangeLog> log;
};

// A fixture without a port number is named after the last part of its device path, as slashes
// cannot be in a file name: "/dev/ttyUSB0" gives "ttyUSB0.log".
std::string LogFileName(const FixtureName& name) {
    return name.port > 0 ? name.name + ".log"
                         : Utf8FromPath(PathFromUtf8(name.device).filename()) + ".log";
}

}  // namespace

std::optional<Plan> CheckedPlan(const std::string& path, std::ostream& err) {
    std::vector<std::string> errors;
    std::optional<Plan> plan = LoadPlan(PathFromUtf8(path), errors);
    for (const std::string& line : errors) err << "zelk-qrt-station: " << line << '\n';
    return plan;
}

int RunStation(const StationOptions& options, const Plan& plan, records::RecordStore& store,
               LoopClock& clock, std::ostream& out, std::ostream& err, bool interactive) {
    // Caught before the ports exist: each port's waits poll the wake descriptor beside the line.
    cli::CatchInterruptions();
    std::vector<FixtureLine> fixtures;
    for (const FixtureName& name : options.fixtures) {
        FixtureLine fixture{std::make_unique<SerialFixturePort>(name.port, name.device,
                                                                cli::InterruptionWakeDescriptor()),
                            FixtureIdentity(options.station, options.operatorName, name), nullptr};
        if (!options.logDir.empty()) {
            // The error code keeps create_directories from throwing; whether the log is usable is
            // decided by what Open returns.
            std::error_code ec;
            fs::create_directories(PathFromUtf8(options.logDir), ec);
            fixture.log = std::make_unique<cli::ExchangeLog>();
            const std::string why = fixture.log->Open(
                Utf8FromPath(PathFromUtf8(options.logDir) / PathFromUtf8(LogFileName(name))),
                name.name);
            if (!why.empty()) {
                err << "zelk-qrt-station: " << why << '\n';
                return kExitUsage;
            }
        }
        fixtures.push_back(std::move(fixture));
    }

    if (options.once) {
        // Every port is opened before anything is sent: a rack with one dead port tests nothing.
        // The machine's ports are listed once for all of them.
        const std::vector<ListedPort> listed = ListedPorts(ListMachinePorts());
        for (FixtureLine& fixture : fixtures) {
            if (!fixture.port->Open(listed)) {
                err << "zelk-qrt-station: " << fixture.port->FailureText() << '\n';
                return kExitPortUnavailable;
            }
            // Taken from the opened port and before the threads start, so no other thread reads
            // the identity while it changes.
            fixture.identity.device = fixture.port->Device();
        }
        // One small write proves the store can take the units' records before anything is sent.
        if (const records::StoreStatus check = store.Writability(); !check.Done()) {
            err << "zelk-qrt-station: the records store cannot be reached: " << check.text << '\n';
            return kExitStoreUnreachable;
        }
    }

    // Not named again: it lives until this function returns, which is after the threads are
    // joined.
    const MarkRenewer renewer(store, options.station, Interrupted);
    EventQueue events;
    // With --once each fixture tests one unit, so the budget equals their number and the units
    // option is not used.
    UnitBudget budget(options.once ? static_cast<long long>(fixtures.size()) : options.units);
    Display display(options, out, err, interactive);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        // The threads keep references to these elements, so the vector must not grow or go away
        // before they are joined.
        FixtureLine& fixture = fixtures[i];
        FixtureSettings settings{plan, store, clock, events, budget, Interrupted};
        settings.storeWait = std::chrono::seconds(options.storeWaitSeconds);
        if (fixture.log) {
            cli::ExchangeLog* log = fixture.log.get();
            settings.exchanged = [log](std::string_view direction, std::string_view line) {
                log->Append(direction, line);
            };
        }
        threads.emplace_back([settings, i, &fixture, once = options.once, &events] {
            // Stopped has to be the last event of a thread, since the loop below takes no more
            // events once all have stopped. In the other mode that loop relies on RunFixture for
            // the same event.
            if (once) {
                events.Push(FixtureEvent{i, Kind::Started, {}, std::nullopt});
                records::UnitRecord unit = TestUnit(settings, i, *fixture.port, fixture.identity);
                events.Push(FixtureEvent{i, Kind::Ended, {}, std::move(unit)});
                fixture.port->Close();
                events.Push(FixtureEvent{i, Kind::Stopped, {}, std::nullopt});
            } else {
                RunFixture(settings, i, *fixture.port, fixture.identity);
            }
        });
    }

    // Ctrl-C: the store's calls in flight are abandoned and each unit still under way gets one
    // attempt of at most kRecordingAttempt to be recorded. Whatever still runs at kStopWithin ends
    // with the program, whatever the store does.
    std::size_t running = threads.size();
    std::vector<bool> stopped(threads.size(), false);
    std::optional<std::chrono::steady_clock::time_point> stopBy;
    while (running > 0) {
        // Done once: stopBy is set here and the deadline is never moved, even if another signal
        // comes.
        if (!stopBy && Interrupted()) {
            store.AbandonCalls(kRecordingAttempt);
            stopBy = std::chrono::steady_clock::now() + kStopWithin;
        }
        // Tested before the queue is read, so a steady flow of events cannot put off the end.
        if (stopBy && std::chrono::steady_clock::now() >= *stopBy) {
            for (std::size_t i = 0; i < stopped.size(); ++i) {
                if (!stopped[i]) {
                    err << "zelk-qrt-station: " << options.fixtures[i].name
                        << ": the unit under way is aborted, NOT RECORDED\n";
                }
            }
            err << "zelk-qrt-station: interrupted\n";
            out.flush();
            err.flush();
            cli::EndNowAsInterrupted();
        }
        // The short wait bounds how long an interruption or the deadline can go unnoticed while no
        // events come.
        std::optional<FixtureEvent> event = events.Pop(std::chrono::milliseconds(100));
        if (!event) continue;
        if (event->kind == Kind::Stopped) {
            --running;
            stopped[event->fixture] = true;
        }
        display.Show(*event);
    }
    // Needed before the return: destroying a thread that was not joined ends the program, and the
    // threads use locals of this function.
    for (std::thread& thread : threads) thread.join();

    // An interruption outranks the verdicts. The status follows the shell's convention, so SIGINT,
    // which is 2, gives 130.
    if (const int signal = cli::InterruptingSignal(); signal != 0) {
        err << "zelk-qrt-station: interrupted\n";
        return 128 + signal;
    }
    return display.Failed() > 0 ? kExitFailed : kExitPassed;
}

}  // namespace zelk::station
