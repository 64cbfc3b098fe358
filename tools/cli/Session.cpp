#include "Session.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <ostream>
#include <sstream>

#include "ExchangeLog.h"
#include "Interruption.h"
#include "LedProgress.h"
#include "Loopback.h"
#include "PortList.h"
#include "Report.h"
#include "RunStats.h"
#include "operations/Operations.h"
#include "operations/RecordingConsole.h"
#include "protocol/Frame.h"
#include "protocol/ModuleProtocol.h"
#include "protocol/PortIo.h"
#include "serial/Util.h"

namespace zelk::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The port number a --device path is given, so the serial layer opens it as COM n.
constexpr int kDevicePortNumber = 1;

// What surrounds each command: the port reopened as the window's BeginOperation does it, the
// message bar and dialog captured, and one report per command (per stage of Test ALL).
class CliHost final : public OperationHost {
  public:
    CliHost(const Invocation& invocation, int portNumber, std::string device,
            RecordingConsole& console, const ModuleProtocol& protocol, LedProgress& progress,
            RunStats& stats, std::ostream& out, std::ostream& err)
        : invocation_(invocation),
          portNumber_(portNumber),
          device_(std::move(device)),
          console_(console),
          protocol_(protocol),
          progress_(progress),
          stats_(stats),
          out_(out),
          err_(err) {}

    // The next command (or Test ALL) of round `round` is about to run.
    void StartCommand(int round, bool testAll) {
        round_ = round;
        testAll_ = testAll;
        NewRecord();
    }
    bool AnyFailed() const { return anyFailed_; }
    // A command's report did not reach standard output.
    bool ReportLost() const { return reportLost_; }

    // --yes is required up front for the commands that ask; nothing is ever refused here.
    bool ConfirmOperation() override { return true; }
    void BeginOperation() override {
        // As the window: the command follows whether or not the port opened again, and a port
        // that did not shows in the command's own result. Why it did not goes to standard error,
        // once while the reason stays the same (an adapter pulled during a long --repeat).
        if (OpenModulePort(portNumber_)) {
            reportedOpenFailure_.clear();
        } else if (OpenFailureText() != reportedOpenFailure_) {
            reportedOpenFailure_ = OpenFailureText();
            err_ << "zelk-qrt-cli: " << reportedOpenFailure_ << std::endl;
        }
        console_.ClearMemos();
        start_ = Clock::now();
    }
    void EndOperation() override {}
    void ShowStatus(std::string_view text) override {
        record_.status.assign(text);
        for (char& c : record_.status)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    void ShowOutcomeDialog(std::string_view text) override { record_.dialog.assign(text); }
    void OperationReported(const OperationInfo& operation, int result) override {
        progress_.Stop();
        // An interrupted command is abandoned, not reported: its result says nothing of the module.
        if (InterruptingSignal() != 0) return;
        const auto now = Clock::now();
        NoteOutcome(
            record_, operation.operation, result, protocol_,
            static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count()));
        stats_.Add(KindOfResult(result), record_.micros);
        anyFailed_ = anyFailed_ || result != ResultOk;
        std::ostringstream text;
        if (invocation_.json)
            text << JsonLine(record_) << '\n';
        else
            WriteText(text, record_, invocation_.repeatGiven);
        reportLost_ = reportLost_ || !WriteReport(out_, text.str(), err_);
        NewRecord();
        start_ = now;  // the next stage of Test ALL starts here
    }

  private:
    void NewRecord() {
        record_ = CommandRecord{};
        record_.inTestAll = testAll_;
        record_.round = round_;
        record_.port = invocation_.portName;
        record_.device = device_;
        record_.pdpSide = invocation_.qrt && invocation_.pdpSide;
        console_.Attach(record_);
    }

    const Invocation& invocation_;
    int portNumber_;
    std::string device_;
    RecordingConsole& console_;
    const ModuleProtocol& protocol_;
    LedProgress& progress_;
    RunStats& stats_;
    std::ostream& out_;
    std::ostream& err_;
    std::string reportedOpenFailure_;
    CommandRecord record_;
    int round_ = 1;
    bool testAll_ = false;
    bool anyFailed_ = false;
    bool reportLost_ = false;
    Clock::time_point start_ = Clock::now();
};

}  // namespace

int RunInvocation(const Invocation& invocation, const std::vector<SystemPort>& machinePorts,
                  std::ostream& out, std::ostream& err) {
    const std::vector<ListedPort> listed = ListedPorts(machinePorts);
    if (invocation.IsList()) {
        std::ostringstream text;
        PrintPorts(text, listed, invocation.json);
        if (!WriteReport(out, text.str(), err)) return kExitReportLost;
        if (listed.empty()) err << "zelk-qrt-cli: no COM ports found\n";
        return kExitOk;
    }
    if (invocation.IsLoopback()) return RunLoopbackInvocation(invocation, listed, out, err);

    int portNumber = kDevicePortNumber;
    std::string device = invocation.device;
    std::string portLabel = invocation.device;
    if (device.empty()) {
        const ListedPort* found =
            FindListedPort(listed, invocation.portNumber, invocation.portName, err);
        if (found == nullptr) return kExitPortUnavailable;
        portNumber = found->number;
        device = found->port.device;
        portLabel = found->name;
    }
    SetComPortDevices({{portNumber, device}});
    // A path given by --device was never a COM name to the person who typed it.
    SetOpenFailureNames(invocation.device.empty()
                            ? std::map<int, std::string>{}
                            : std::map<int, std::string>{{portNumber, invocation.device}});

    ExchangeLog log;
    if (!invocation.logFile.empty()) {
        const std::string why = log.Open(invocation.logFile, portLabel);
        if (!why.empty()) {
            err << "zelk-qrt-cli: " << why << '\n';
            return kExitUsage;
        }
    }

    CatchInterruptions();
    // The proof the window's "Open" gives: a port that cannot be opened at all sends nothing.
    if (!OpenModulePort(portNumber)) {
        err << "zelk-qrt-cli: " << OpenFailureText() << '\n';
        return kExitPortUnavailable;
    }

    LedProgress progress(stderr, !invocation.json && ::isatty(STDERR_FILENO) == 1);
    RecordingConsole console(
        invocation.qrt, invocation.pdpSide,
        [&log, &progress](std::string_view line) {
            // After an interruption the rest of Test ALL runs through without touching the
            // line; its frames never reach the module and must not appear in the record.
            if (InterruptingSignal() != 0) return false;
            log.Append("Tx", line);
            if (line.rfind(kLedTest.label, 0) == 0) progress.Start(kLedTest.timeoutMs);
            return true;
        },
        [&log, &progress](std::string_view line) {
            progress.Stop();
            log.Append("Rx", line);
        });
    ComPortIo comPort;
    WatchedPort port(comPort, [&progress] { progress.Tick(); });
    ModuleProtocol protocol(console, port);
    RunStats stats;
    CliHost host(invocation, portNumber, device, console, protocol, progress, stats, out, err);

    // Once a report is lost nothing more is sent: nobody would see what the module answered.
    const auto goOn = [&host] { return InterruptingSignal() == 0 && !host.ReportLost(); };
    int rounds = 0;
    for (int round = 1; round <= invocation.repeat && goOn(); ++round) {
        ++rounds;
        for (const CommandRequest& request : invocation.commands) {
            if (!goOn()) break;
            host.StartCommand(round, request.name == CommandName::All);
            if (request.name == CommandName::All) {
                RunTestAll(host, protocol);
            } else {
                if (request.name == CommandName::SetIp) console.LoadOctets(request.octets);
                RunCommandButton(host, protocol, *OperationOf(request.name));
            }
        }
        if (round < invocation.repeat && invocation.intervalMs > 0 && goOn())
            PauseUnlessInterrupted(static_cast<std::uint32_t>(invocation.intervalMs));
    }
    CloseComPort();

    if (host.ReportLost()) return kExitReportLost;
    if (invocation.repeatGiven) {
        std::ostringstream summary;
        WriteSummary(summary, stats, rounds, invocation.json);
        if (!WriteReport(out, summary.str(), err)) return kExitReportLost;
    }
    if (const int signal = InterruptingSignal(); signal != 0) {
        err << "zelk-qrt-cli: interrupted\n";
        return 128 + signal;
    }
    return host.AnyFailed() ? kExitCommandFailed : kExitOk;
}

}  // namespace zelk::cli
