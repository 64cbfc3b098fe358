// zelk_soak_driver: runs command buttons through the operations core against a device, round
// after round, and writes one JSON line per command in the form of the command-line tool's
// --json, so that tests/soak/soak can check a run of either the same way.
//
//   zelk_soak_driver --device PATH [--qrt] [--side pc|pdp] [--repeat N] COMMAND...
//   COMMAND: version led bic xy get-ip set-ip default-ip mac end (set-ip sends the octet fields
//   as they stand: 0.0.0.0 ... at first, then what the latest get-ip read).

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "operations/Operations.h"
#include "protocol/ModuleProtocol.h"
#include "protocol/PortIo.h"
#include "serial/Util.h"
#include "support/MemoryConsole.h"

namespace {

using namespace zelk;
using Json = nlohmann::ordered_json;

// Runs a list of operations against one serial device for a number of rounds and prints one JSON
// object per operation on stdout. main turns the command words into operations through kWords; for
// each one Host clears the console and reopens the port, RunOperation does the exchange, and the
// result code is put into words. Protocol and host share one MemoryConsole, so the recorded frames
// must be read by FirstHex before the next BeginOperation clears them. Bad arguments end the
// program with status 2, while a failed operation is only recorded in its line and the run goes
// on.
const std::map<std::string_view, Operation> kWords{{"version", Operation::VersionCheck},
                                                   {"led", Operation::LedTest},
                                                   {"bic", Operation::BicModeCheck},
                                                   {"xy", Operation::XByYCheck},
                                                   {"get-ip", Operation::GetTcpIp},
                                                   {"set-ip", Operation::SetTcpIp},
                                                   {"default-ip", Operation::DefaultTcpIp},
                                                   {"mac", Operation::GetMac},
                                                   {"end", Operation::EndOfTest}};

constexpr int kPort = 1;

// The window's bracket and message bar, kept in memory; the confirmation is answered Yes.
class Host final : public OperationHost {
  public:
    explicit Host(MemoryConsole& console) : console_(console) {}
    bool ConfirmOperation() override { return true; }
    void BeginOperation() override {
        console_.tx.Clear();
        console_.rx.Clear();
        console_.result.Clear();
        status.clear();
        dialog.clear();
        // The port is reopened for each command, so a device that vanished and came back under the
        // same path is found again in a later command.
        CloseComPort();
        OpenModulePort(kPort);  // a failure shows in the command's own result
    }
    void EndOperation() override {}
    void ShowStatus(std::string_view text) override {
        status.clear();
        // toupper is undefined for negative values, which a plain char above 0x7F can have, hence
        // the cast to unsigned char.
        for (char c : text)
            status += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    void ShowOutcomeDialog(std::string_view text) override { dialog = text; }

    std::string status, dialog;

  private:
    MemoryConsole& console_;
};

std::string HexOf(const std::string& line) {
    // Keeps what follows the first ">> " and drops trailing blanks: ">> 02 A0 00 A2 03 " becomes
    // "02 A0 00 A2 03". A line without the mark is kept from its start.
    const std::size_t label = line.find(">> ");
    std::string hex = label == std::string::npos ? line : line.substr(label + 3);
    while (!hex.empty() && hex.back() == ' ') hex.pop_back();
    return hex;
}

Json FirstHex(const MemoryMemo& memo) {
    // Only the first recorded line is reported; null stands for a memo with no line at all.
    return memo.lines.empty() ? Json(nullptr) : Json(HexOf(memo.lines.front()));
}

// The result as the command-line tool names it.
std::string_view ResultWord(int result) {
    // Only the low byte decides the word, so higher bits do not change it. A code without a case
    // of its own counts as malformed.
    switch (result & 0xFF) {
        case ResultOk:
            return "ok";
        case ResultNak:
            return "refused";
        case ResultChecksumError:
            return "checksum-error";
        case ResultTimeout:
            return "timeout";
        case ResultPortError:
            return "port-error";
        default:
            return "malformed";
    }
}

int Usage(const std::string& why) {
    std::cerr << "zelk_soak_driver: " << why
              << "\nusage: zelk_soak_driver --device PATH [--qrt] [--side pc|pdp] [--repeat N] "
                 "COMMAND...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device;
    bool qrt = false, pdp = false;
    long repeat = 1;
    std::vector<std::pair<std::string, Operation>> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that is the last argument and lacks its value matches no branch and is
        // reported as not understood.
        const bool hasValue = i + 1 < argc;
        if (arg == "--device" && hasValue) {
            device = argv[++i];
        } else if (arg == "--qrt") {
            qrt = true;
        } else if (arg == "--side" && hasValue) {
            // Only the exact word "pdp" selects that side; another value means pc.
            pdp = std::string_view(argv[++i]) == "pdp";
        } else if (arg == "--repeat" && hasValue) {
            // atol gives 0 for text that is not a number, and the check for repeat < 1 below then
            // refuses it.
            repeat = std::atol(argv[++i]);
        } else if (kWords.contains(arg)) {
            // Words may be repeated and keep their order: "version led version" gives three
            // commands a round.
            commands.emplace_back(arg, kWords.at(arg));
        } else {
            return Usage("not understood: " + arg);
        }
    }
    if (device.empty() || commands.empty() || repeat < 1) return Usage("nothing to do");

    // Must come before the first BeginOperation, which opens the port by number alone.
    SetComPortDevices({{kPort, device}});
    MemoryConsole console;
    console.qrt = qrt;
    console.pdpSide = pdp;
    ComPortIo port;
    ModuleProtocol protocol(console, port);
    Host host(console);
    for (long round = 1; round <= repeat; ++round) {
        for (const auto& [word, operation] : commands) {
            int result = 0;
            const auto start = std::chrono::steady_clock::now();
            // Inside the measured time, so "ms" includes closing and reopening the port.
            host.BeginOperation();
            result = RunOperation(protocol, operation);
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            const Outcome outcome = DescribeOutcome(result, InfoOf(operation).texts);
            // Called for its upper-casing; the text is read back from host.status below.
            host.ShowStatus(outcome.barText);
            // An ordered_json, so the keys are printed in the order they are set here.
            Json line;
            line["command"] = word;
            line["round"] = round;
            line["side"] = pdp ? "pdp" : "pc";
            line["tx"] = FirstHex(console.tx);
            line["rx"] = FirstHex(console.rx);
            line["result"] = ResultWord(result);
            line["status"] = host.status;
            line["dialog"] = outcome.succeeded ? Json(nullptr) : Json(outcome.dialogText);
            line["fields"] = Json::object();
            line["ms"] = static_cast<double>(micros) / 1000.0;
            // Flushed line by line, so a reader can follow the run and an interrupted one keeps
            // its finished lines.
            std::cout << line.dump() << '\n' << std::flush;
        }
    }
    CloseComPort();
    return 0;
}
