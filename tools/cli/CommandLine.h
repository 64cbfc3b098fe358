#pragma once

// What a command line asks for, checked whole before anything reaches the module: the port, the
// module kind and side, the command list with set-ip's addresses, and how to report.

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/CommandWords.h"
#include "operations/Operations.h"
#include "protocol/ModuleConsole.h"

namespace zelk::cli {

// The exit statuses scripts rely on.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCommandFailed = 1;    // at least one command failed at the module
inline constexpr int kExitUsage = 2;            // nothing was sent
inline constexpr int kExitPortUnavailable = 3;  // the port could not be opened at all
inline constexpr int kExitReportLost = 4;       // standard output took not all of the report
inline constexpr int kExitToolFailed = 5;       // the tool met an error it does not foresee

enum class CommandName {
    List,
    Version,
    Led,
    Bic,
    Xy,
    All,
    GetIp,
    SetIp,
    DefaultIp,
    Mac,
    End,
    Loopback
};

// The word that names `command` on the command line and in reports: "version", "get-ip", ...
std::string_view WordOf(CommandName command);

// The window's button a command stands for; none for list and all.
std::optional<Operation> OperationOf(CommandName command);

struct CommandRequest {
    CommandName name;
    // set-ip only: the twenty octet texts, IP0 … sDNS3, each already checked by the octet rule.
    std::array<std::string, kOctetFieldCount> octets{};
};

struct Invocation {
    std::string portName;    // --port as the window lists it, "COM03"; empty with --device
    int portNumber = 0;      // the COM number --port names
    std::string device;      // --device PATH
    std::string toPortName;  // loopback --to, "COM04"; empty for a loopback plug
    int toPortNumber = 0;
    bool qrt = false;
    bool pdpSide = false;
    bool json = false;
    int repeat = 1;
    bool repeatGiven = false;  // --repeat was given: a summary line ends the run
    int intervalMs = 0;
    std::string logFile;
    std::vector<CommandRequest> commands;

    bool IsList() const { return commands.size() == 1 && commands[0].name == CommandName::List; }
    bool IsLoopback() const {
        return commands.size() == 1 && commands[0].name == CommandName::Loopback;
    }
};

// Parses and checks the whole command line. Help and --version are printed on `out`, a usage
// error on `err` after the program's name. Returns the invocation to run, or nothing with
// `exitStatus` set (0 after help or the version, kExitUsage after a usage error).
std::optional<Invocation> ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                           std::ostream& err, int& exitStatus);

// The COM number a --port value names: "COM3" or "COM03" (any case), 1 to 256; 0 for none.
int PortNumberOfName(std::string_view name);

}  // namespace zelk::cli
