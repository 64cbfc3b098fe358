/*
 * Turns the arguments of zelk-qrt-cli into an Invocation, or into a message and an exit status.
 * ParseCommandLine lets CLI11 sort the options, then converts the port names, turns the positional
 * words into requests and checks whether the combination may run. These later steps share one
 * convention: a helper returns the complaint as text, empty when all is well, and the first
 * complaint ends the work. A single constant table ties command names, words and window operations
 * together, so look-up by word and by name, the QRT rule and the confirmation rule all start from
 * the same row.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <ostream>

#include "ParseArguments.h"
#include "netfields/OctetRule.h"
#include "serial/PortScan.h"
#include "version/Version.h"

namespace zelk::cli {
namespace {

// A row fills either `word` or `operation`, not both. WordOfEntry relies on this: it reads `word`
// only when there is no operation.
struct CommandWord {
    CommandName name;
    std::string_view word;               // for a button's command, its operation's word
    std::optional<Operation> operation;  // the window's button; none for list and Test ALL
};

// Each CommandName used in a request needs a row here, because EntryOf expects to find one.
constexpr std::array kCommandWords{
    CommandWord{CommandName::List, "list", std::nullopt},
    CommandWord{CommandName::Version, {}, Operation::VersionCheck},
    CommandWord{CommandName::Led, {}, Operation::LedTest},
    CommandWord{CommandName::Bic, {}, Operation::BicModeCheck},
    CommandWord{CommandName::Xy, {}, Operation::XByYCheck},
    CommandWord{CommandName::All, "all", std::nullopt},
    CommandWord{CommandName::GetIp, {}, Operation::GetTcpIp},
    CommandWord{CommandName::SetIp, {}, Operation::SetTcpIp},
    CommandWord{CommandName::DefaultIp, {}, Operation::DefaultTcpIp},
    CommandWord{CommandName::Mac, {}, Operation::GetMac},
    CommandWord{CommandName::End, {}, Operation::EndOfTest},
    CommandWord{CommandName::Loopback, "loopback", std::nullopt},
};

// The window enables the command's button only for a QRT module, as the operations table says;
// Test ALL's stages carry the rule of its button.
bool QrtOnly(const CommandWord& command) {
    // The operation's own entry decides for a button's command. Of the rows without an operation,
    // `all` is QRT-only as soon as one of its stages is, while `list` and `loopback` are open to
    // both module kinds.
    if (command.operation) return InfoOf(*command.operation).qrtOnly;
    if (command.name != CommandName::All) return false;
    const auto stages = TestAllStages();
    return std::any_of(stages.begin(), stages.end(),
                       [](const OperationInfo& stage) { return stage.qrtOnly; });
}

// Look-ups must go through this function: comparing `word` directly would miss every command whose
// word is kept with its operation.
std::string_view WordOfEntry(const CommandWord& command) {
    return command.operation ? WordOf(*command.operation) : command.word;
}

// The match is exact and case-sensitive, unlike port names, which are upper-cased first. Null
// means that no row has the word.
const CommandWord* FindWord(std::string_view word) {
    const auto* found = std::find_if(kCommandWords.begin(), kCommandWords.end(),
                                     [&](const CommandWord& c) { return WordOfEntry(c) == word; });
    return found == kCommandWords.end() ? nullptr : found;
}

// Precondition: `name` has a row in kCommandWords. The search result is dereferenced directly,
// with no "not found" answer for the caller.
const CommandWord& EntryOf(CommandName name) {
    return *std::find_if(kCommandWords.begin(), kCommandWords.end(),
                         [&](const CommandWord& c) { return c.name == name; });
}

// set-ip's arguments, in the order of the frame's payload.
constexpr std::array<std::string_view, 5> kAddressArguments{"IP", "MASK", "GATEWAY", "DNS1",
                                                            "DNS2"};

constexpr const char* kDescription =
    "Tests and configures a ZELK or QRT display-controller module over a serial port: the "
    "commands of the ZELK / QRT Master window, with the same frames, time-outs and texts.";

// Written by hand: nothing derives this text from kCommandWords or the exit constants, so a new
// word, argument or status has to be entered here as well.
constexpr const char* kFooter =
    "COMMAND is one or more of, run in the order given:\n"
    "  list                                  the ports, as the window lists them\n"
    "  version                               Check Version\n"
    "  led | bic | xy                        Test LED, Check BIC Mode, Check X by Y (--qrt)\n"
    "  all                                   Test ALL: version, bic, xy, led (--qrt)\n"
    "  get-ip                                Get TCP/IP Info.\n"
    "  set-ip IP MASK GATEWAY DNS1 DNS2      Set TCP/IP Info. (dotted addresses)\n"
    "  default-ip                            Set Default TCP/IP (--yes)\n"
    "  mac                                   Get MAC Address\n"
    "  end                                   End of Execution (--yes)\n"
    "  loopback [--to COMmm]                 the line self-test, alone: patterns through a\n"
    "                                        loopback plug on --port, or a null-modem cable\n"
    "                                        to COMmm; no module command is sent\n"
    "\n"
    "Exit status: 0 every command succeeded (loopback: passed), 1 a command failed at the\n"
    "module (loopback: failed), 2 usage error (nothing sent), 3 the port could not be opened,\n"
    "4 the report could not be written to standard output (nothing more sent), 5 the tool\n"
    "itself failed, 130 interrupted.";

// Turns the command words into requests; the empty text when they are good, else why not.
std::string ParseCommandWords(const std::vector<std::string>& words,
                              std::vector<CommandRequest>& commands) {
    // The index is also moved inside the loop, since set-ip takes the words after it as its
    // arguments. With "set-ip", five addresses and "mac", i goes from 0 to 5 while the addresses
    // are read, and the loop's own step then lands on "mac" at 6.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const CommandWord* command = FindWord(words[i]);
        if (command == nullptr) return "unknown command '" + words[i] + "'";
        CommandRequest request{command->name};
        if (command->name == CommandName::SetIp) {
            // Counts the words left after this one before any is read. As i is below words.size(),
            // the unsigned subtraction cannot wrap. In a list of 4 words with set-ip at 0, 3 are
            // left, fewer than 5.
            if (words.size() - i - 1 < kAddressArguments.size())
                return "set-ip needs five addresses: IP MASK GATEWAY DNS1 DNS2";
            for (std::size_t a = 0; a < kAddressArguments.size(); ++a) {
                // Each address has four octets in the payload, so IP starts at 0, MASK at 4,
                // GATEWAY at 8, DNS1 at 12 and DNS2 at 16. The words are taken by position, so a
                // command word standing here is checked as an address.
                const std::string why = CheckDottedAddress(words[++i], &request.octets[4 * a]);
                if (!why.empty())
                    return "set-ip " + std::string(kAddressArguments[a]) + " '" + words[i] +
                           "': " + why;
            }
        }
        commands.push_back(request);
    }
    return {};
}

// What loopback needs beyond a port: the empty text when it may run, else why not.
std::string CheckLoopback(const Invocation& invocation) {
    // The interval is tested by value, so an explicit --interval 0 passes, whereas --repeat is
    // refused even as --repeat 1 because repeatGiven records its presence.
    if (invocation.repeatGiven || invocation.intervalMs > 0 || !invocation.logFile.empty())
        return "loopback takes no --repeat, --interval or --log";
    // 0 means that --to was not given: the test then runs through a plug on the one port.
    if (invocation.toPortNumber == 0) return {};
    if (invocation.toPortNumber == invocation.portNumber)
        return "--to must name another port than --port: a loopback plug needs no --to";
    return {};
}

// The rules the window's controls enforce, and what a script must state: the empty text when
// the invocation may run, else why not.
std::string CheckInvocation(const Invocation& invocation, bool yes) {
    // The order of the checks matters. `list` is settled first because it needs no port.
    // `loopback` leaves before the side, QRT and confirmation rules, which concern module
    // commands. The rest are then checked one by one, and the first that breaks a rule is named.
    const auto& commands = invocation.commands;
    const bool hasList = std::any_of(commands.begin(), commands.end(),
                                     [](const auto& c) { return c.name == CommandName::List; });
    if (hasList) return commands.size() == 1 ? "" : "list takes no other command";
    const bool hasLoopback = std::any_of(commands.begin(), commands.end(), [](const auto& c) {
        return c.name == CommandName::Loopback;
    });
    if (hasLoopback && commands.size() > 1) return "loopback takes no other command";
    if (!hasLoopback && invocation.toPortNumber != 0)
        return "--to is for loopback only (a null-modem cable to a second port)";
    if (invocation.portNumber == 0 && invocation.device.empty())
        return "which port? give --port COMnn (see 'zelk-qrt-cli list') or --device PATH";
    if (hasLoopback) return CheckLoopback(invocation);
    if (invocation.pdpSide && !invocation.qrt)
        return "--side pdp is for a QRT module only: add --qrt";
    for (const CommandRequest& request : commands) {
        // `all` has no operation, so it is held to the QRT rule but not to the confirmation rule;
        // testing `operation` first also keeps the optional from being dereferenced when empty.
        const CommandWord& entry = EntryOf(request.name);
        if (QrtOnly(entry) && !invocation.qrt)
            return std::string(WordOfEntry(entry)) + " is for a QRT module only: add --qrt";
        // The window asks "Are you sure?" first; a script answers it up front.
        if (entry.operation && InfoOf(*entry.operation).asksConfirmation && !yes)
            return std::string(WordOfEntry(entry)) +
                   " asks \"Are you sure?\": add --yes to answer Yes";
    }
    return {};
}

}  // namespace

std::string_view WordOf(CommandName command) {
    return WordOfEntry(EntryOf(command));
}

std::optional<Operation> OperationOf(CommandName command) {
    return EntryOf(command).operation;
}

// Case does not matter: "com03" becomes "COM03" and then "COM3", while "COM10" stays as it is
// because its fourth character is not 0. ParseCommandLine takes a result of 0 to mean that the
// name is no COM port.
int PortNumberOfName(std::string_view name) {
    std::string upper(name);
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF, which a plain char above 127 can become.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The window's two-digit names ("COM03") as well as the system's ("COM3").
    if (upper.size() == 5 && upper.compare(0, 4, "COM0") == 0) upper.erase(3, 1);
    return RecognisedSystemComPort(upper);
}

// Returns an Invocation with exitStatus set to kExitOk, or nullopt when the program should end
// with the exitStatus left behind.
std::optional<Invocation> ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                           std::ostream& err, int& exitStatus) {
    Invocation invocation;
    std::string port;
    std::string toPort;
    std::string side = "pc";
    bool yes = false;
    std::vector<std::string> words;

    CLI::App app{kDescription, "zelk-qrt-cli"};
    app.set_version_flag("--version", std::string("zelk-qrt-cli ") + kToolVersion);
    app.footer(kFooter);
    auto* portOption =
        app.add_option("--port", port, "the port as the window lists it")->type_name("COMnn");
    app.add_option("--device", invocation.device, "the port's device path instead")
        ->type_name("PATH")
        ->excludes(portOption);
    app.add_option("--to", toPort, "loopback: the second port of a null-modem pair")
        ->type_name("COMmm");
    app.add_flag("--qrt", invocation.qrt, "the module is a QRT module");
    // The empty description on this and the following validators keeps CLI11 from adding its own
    // wording to the type name shown in the help.
    app.add_option("--side", side,
                   "daisy-chain side: pc (From PC, Daisy-chain In) or pdp (To PDP, Daisy-chain "
                   "Out); default pc")
        ->type_name("pc|pdp")
        ->check(CLI::IsMember({"pc", "pdp"}).description(""));
    app.add_flag("--yes", yes, "answer \"Are you sure?\" of default-ip and end with Yes");
    app.add_flag("--json", invocation.json, "one JSON object per line instead of text");
    auto* repeatOption =
        app.add_option("--repeat", invocation.repeat, "run the command list N times")
            ->type_name("N")
            ->check(CLI::Range(1, 1'000'000'000).description(""));
    // The upper limit, 86,400,000 ms, is 24 hours.
    app.add_option("--interval", invocation.intervalMs, "pause MS between rounds of --repeat")
        ->type_name("MS")
        ->check(CLI::Range(0, 86'400'000).description(""));
    app.add_option("--log", invocation.logFile, "append every Tx and Rx line to FILE, timed")
        ->type_name("FILE");
    app.add_option("COMMAND", words, "what to do (below)")->type_name("")->required();

    // On this early return exitStatus is whatever ParseArguments left in it; this function assigns
    // it only further down.
    if (!ParseArguments(app, argc, argv, "zelk-qrt-cli", kExitUsage, out, err, exitStatus))
        return std::nullopt;

    invocation.pdpSide = side == "pdp";
    // Asks whether the option appeared, since its value cannot tell an explicit --repeat from the
    // default.
    invocation.repeatGiven = repeatOption->count() > 0;
    std::string why;
    if (!port.empty()) {
        invocation.portNumber = PortNumberOfName(port);
        if (invocation.portNumber == 0)
            why = "--port '" + port + "' is no COM port name (COM1 to COM256)";
        else
            invocation.portName = TwoDigitPortName(invocation.portNumber);
    }
    if (why.empty() && !toPort.empty()) {
        invocation.toPortNumber = PortNumberOfName(toPort);
        if (invocation.toPortNumber == 0)
            why = "--to '" + toPort + "' is no COM port name (COM1 to COM256)";
        else
            invocation.toPortName = TwoDigitPortName(invocation.toPortNumber);
    }
    // CheckInvocation comes last because it reads the port numbers, side, repeat flag and requests
    // filled in above. Each step is skipped once `why` holds a complaint, so a bad port name is
    // reported before an unknown command.
    if (why.empty()) why = ParseCommandWords(words, invocation.commands);
    if (why.empty()) why = CheckInvocation(invocation, yes);
    if (!why.empty()) {
        err << "zelk-qrt-cli: " << why << "\nRun with --help for more information.\n";
        exitStatus = kExitUsage;
        return std::nullopt;
    }
    exitStatus = kExitOk;
    return invocation;
}

}  // namespace zelk::cli
