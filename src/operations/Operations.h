#pragma once

// The command buttons and Test ALL, from confirmation to reported outcome, written against a
// small host interface so the window and a command-line tool run the same steps.

#include <cstdint>
#include <span>
#include <string_view>

#include "operations/Outcome.h"
#include "protocol/ModuleProtocol.h"

namespace zelk {

enum class Operation {
    VersionCheck,  // checkVersion
    LedTest,       // checkLED
    BicModeCheck,  // checkBIC
    XByYCheck,     // checkXY
    GetTcpIp,      // getIP
    SetTcpIp,      // setIP
    DefaultTcpIp,  // defaultIP
    GetMac,        // getMAC
    EndOfTest,     // endTEST
};

struct OperationInfo {
    Operation operation;
    std::string_view button;  // the button's object name
    bool asksConfirmation;    // "Are you sure?" before anything is sent
    bool qrtOnly;             // its button serves a QRT module only (a ZELK refuses the command)
    OutcomeTexts texts;
};

// The nine single-command buttons, in the order of the window's command table.
std::span<const OperationInfo> SingleCommandOperations();

// The button, confirmation and texts of one operation.
const OperationInfo& InfoOf(Operation operation);

// The PC-side code of the command an operation sends (get and set of the network settings share
// one), for a module's end of the line to look its command up in the table.
std::uint8_t PcSideCodeOf(Operation operation);

// The four stages of Test ALL, in the order they run, each with its own texts.
std::span<const OperationInfo> TestAllStages();

// Sends the operation's command through its decoder or sender and returns the result code.
int RunOperation(ModuleProtocol& protocol, Operation operation);

// What surrounds a command: the confirmation, the bracket, the message bar and the outcome dialog.
class OperationHost {
  public:
    virtual ~OperationHost() = default;
    // Asks "Are you sure?"; true only when the operator answered Yes.
    virtual bool ConfirmOperation() = 0;
    virtual void BeginOperation() = 0;
    virtual void EndOperation() = 0;
    virtual void ShowStatus(std::string_view text) = 0;
    // The information dialog with its single Yes; returns once the operator has closed it.
    virtual void ShowOutcomeDialog(std::string_view text) = 0;
    // Told each command's result code (each stage's, in Test ALL) once it has been reported. The
    // window shows everything through the calls above; a tool that also counts results, or writes
    // one record per command, takes it here.
    virtual void OperationReported(const OperationInfo& /*operation*/, int /*result*/) {}
};

// One command button: confirmation where asked, the bracket, the command and its report.
void RunCommandButton(OperationHost& host, ModuleProtocol& protocol, Operation operation);

// Test ALL: one bracket, four stages in order, each reported, never stopping early.
void RunTestAll(OperationHost& host, ModuleProtocol& protocol);

}  // namespace zelk
