/*
 * Holds the tables of commands and Test ALL stages and runs them against a host and the protocol.
 * A button press looks up its row, asks for confirmation if the row says so, and then sends,
 * decodes and reports between BeginOperation and EndOperation. Test ALL walks its own table
 * through the same RunOperation and Report. A new Operation needs a row in kSingleCommands and a
 * case in both PcSideCodeOf and RunOperation, or those lookups throw std::invalid_argument.
 */
#include "operations/Operations.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "operations/Decoders.h"
#include "protocol/Commands.h"

namespace zelk {
namespace {

constexpr std::string_view kSideNak = "Check the 'From PC' or 'To PDP',if this module is QRT...";
constexpr std::string_view kCableTimeout = "Check the 'Cable connection' or 'TEST-Mode'...";

// Rows are found by their operation, not by position, so their order matters only to users of
// SingleCommandOperations. DefaultTcpIp and EndOfTest are the two rows that ask for confirmation.
constexpr std::array kSingleCommands{
    OperationInfo{Operation::VersionCheck,
                  "checkVersion",
                  false,
                  false,
                  {"Check the Version...", kSideNak, kCableTimeout}},
    OperationInfo{Operation::LedTest,
                  "checkLED",
                  false,
                  true,
                  {"End of LED-TEST...", kSideNak, kCableTimeout}},
    OperationInfo{Operation::BicModeCheck,
                  "checkBIC",
                  false,
                  true,
                  {"Check the BIC mode...", kSideNak, kCableTimeout}},
    OperationInfo{Operation::XByYCheck,
                  "checkXY",
                  false,
                  true,
                  {"Check the X by Y...", kSideNak, kCableTimeout}},
    OperationInfo{Operation::GetTcpIp,
                  "getIP",
                  false,
                  false,
                  {"Get the TCP/IP Information Values(IP)...", kSideNak, kCableTimeout}},
    OperationInfo{Operation::SetTcpIp,
                  "setIP",
                  false,
                  false,
                  {"Set the TCP/IP Information Values(IP)...", kSideNak, kCableTimeout}},
    OperationInfo{Operation::DefaultTcpIp,
                  "defaultIP",
                  true,
                  false,
                  {"Set the TCP/IP Information Default Values(IP)...", kSideNak, kCableTimeout}},
    OperationInfo{Operation::GetMac,
                  "getMAC",
                  false,
                  false,
                  {"Get the TCP/IP Information Values(MAC)...", kSideNak, kCableTimeout}},
    OperationInfo{Operation::EndOfTest,
                  "endTEST",
                  true,
                  false,
                  {"End of the TEST...", kSideNak, kCableTimeout}},
};

// Inside the chain the later stages speak of the side alone and of the remote-control mode.
constexpr std::string_view kStageSideNak = "Check the 'From PC' or 'To PDP'...";
constexpr std::string_view kStageRemoconTimeout =
    "Check the 'Cable connection' or 'TEST-Mode of Remocon-Mode'...";

// Row order is run order. Every row carries the one button name checkALL, so a host told of a
// result must use `operation` to tell the stages apart. InfoOf does not find these rows, as it
// searches kSingleCommands.
constexpr std::array kTestAllStages{
    OperationInfo{Operation::VersionCheck,
                  "checkALL",
                  false,
                  true,
                  {"Check the Version...", kSideNak, kCableTimeout}},
    OperationInfo{Operation::BicModeCheck,
                  "checkALL",
                  false,
                  true,
                  {"Check the BIC mode...", kStageSideNak, kStageRemoconTimeout}},
    OperationInfo{Operation::XByYCheck,
                  "checkALL",
                  false,
                  true,
                  {"Check the X by Y...", kStageSideNak, kStageRemoconTimeout}},
    OperationInfo{
        Operation::LedTest,
        "checkALL",
        false,
        true,
        {"End of LED-TEST...", kStageSideNak, "Check the 'Cable connection' or 'Remocon Mode'..."}},
};

// The bar text is set before the dialog, which holds the run until it is closed, so the bar
// already shows the failure behind it. OperationReported comes last, on success as well as
// failure, and gets the raw result rather than the Outcome.
void Report(OperationHost& host, int result, const OperationInfo& operation) {
    const Outcome outcome = DescribeOutcome(result, operation.texts);
    host.ShowStatus(outcome.barText);
    if (!outcome.succeeded) host.ShowOutcomeDialog(outcome.dialogText);
    host.OperationReported(operation, result);
}

}  // namespace

std::span<const OperationInfo> SingleCommandOperations() {
    return kSingleCommands;
}

std::span<const OperationInfo> TestAllStages() {
    return kTestAllStages;
}

const OperationInfo& InfoOf(Operation operation) {
    const auto* found =
        std::find_if(kSingleCommands.begin(), kSingleCommands.end(),
                     [&](const OperationInfo& s) { return s.operation == operation; });
    // Reached for a value without a row; the check must come before the dereference, as end() is
    // no element.
    if (found == kSingleCommands.end()) throw std::invalid_argument("unknown operation");
    return *found;
}

std::uint8_t PcSideCodeOf(Operation operation) {
    switch (operation) {
        case Operation::VersionCheck:
            return kVersionCheckCode;
        case Operation::LedTest:
            return kLedTestCode;
        case Operation::BicModeCheck:
            return kBicModeCheckCode;
        case Operation::XByYCheck:
            return kXByYCheckCode;
        // Both use 0xE0; reading and writing are told apart by the mode byte in the data, 0x00 or
        // 0x01.
        case Operation::GetTcpIp:
        case Operation::SetTcpIp:
            return kEthernetSettingCode;
        case Operation::DefaultTcpIp:
            return kEthernetDefaultCode;
        case Operation::GetMac:
            return kMacAddressGetCode;
        case Operation::EndOfTest:
            return kEndOfTestCode;
    }
    // The switch has no default case, so a compiler can warn when an enumerator is left out; this
    // line catches values outside the enum.
    throw std::invalid_argument("unknown operation");
}

int RunOperation(ModuleProtocol& protocol, Operation operation) {
    switch (operation) {
        case Operation::VersionCheck:
            return RunVersionCheck(protocol);
        case Operation::LedTest:
            return protocol.SendLedTest();
        case Operation::BicModeCheck:
            return RunBicModeCheck(protocol);
        case Operation::XByYCheck:
            return RunXByYCheck(protocol);
        case Operation::GetTcpIp:
            return RunNetworkConfiguration(protocol, 0);
        case Operation::SetTcpIp:
            return RunNetworkConfiguration(protocol, 1);
        case Operation::DefaultTcpIp:
            return protocol.SendEthernetDefault();
        case Operation::GetMac:
            return RunMacAddressGet(protocol);
        case Operation::EndOfTest:
            return protocol.SendEndOfTest();
    }
    throw std::invalid_argument("unknown operation");
}

void RunCommandButton(OperationHost& host, ModuleProtocol& protocol, Operation operation) {
    const OperationInfo& command = InfoOf(operation);
    // Asked before the bracket opens: on a No nothing is sent, and neither BeginOperation nor
    // EndOperation is called.
    if (command.asksConfirmation && !host.ConfirmOperation()) return;
    host.BeginOperation();
    Report(host, RunOperation(protocol, operation), command);
    host.EndOperation();
}

void RunTestAll(OperationHost& host, ModuleProtocol& protocol) {
    host.BeginOperation();
    // Results are not examined here, so after a timeout at the version check the other three
    // stages still run, each with its own report. A failing stage's dialog must be closed before
    // the next command goes out.
    for (const OperationInfo& stage : kTestAllStages)
        Report(host, RunOperation(protocol, stage.operation), stage);
    host.EndOperation();
}

}  // namespace zelk
