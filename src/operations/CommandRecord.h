#pragma once

// What one command left behind: its Tx, Rx and result lines, the fields it wrote, its result and
// texts, and the values a report or a record takes from them. The command-line tool writes it
// out; the station keeps it as a unit's step.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operations/Operations.h"
#include "protocol/ModuleConsole.h"
#include "protocol/ModuleProtocol.h"

namespace zelk {

struct CommandRecord {
    Operation operation = Operation::VersionCheck;
    bool inTestAll = false;  // a stage of Test ALL, with that chain's texts
    int round = 1;
    std::string port;  // "COM03"; empty when the port was named by its device
    std::string device;
    bool pdpSide = false;
    // The lines as the window's Tx log, Rx log and result memo show them.
    std::vector<std::string> txLines, rxLines, resultLines;
    // The frames received but passed over as late replies to other commands, as hexadecimal
    // text. They were logged first: they are the first Rx lines, the reply (if any) the last.
    std::vector<std::string> dropped;
    // What the command wrote into the address fields (get-ip) and the MAC fields (mac).
    std::optional<std::array<std::string, kOctetFieldCount>> network;
    std::optional<std::array<std::string, kMacFieldCount>> mac;
    int result = 0;
    std::string status;  // the message bar as it shows the text: in capitals
    std::string dialog;  // the outcome dialog's text; empty when none opened
    std::uint64_t micros = 0;
};

// Notes the command's outcome in `record`: its operation and result, the frames `protocol`
// passed over as late replies to other commands (as hexadecimal text), and how long it took.
void NoteOutcome(CommandRecord& record, Operation operation, int result,
                 const ModuleProtocol& protocol, std::uint64_t micros);

// The window's row captions and the field names of the five addresses, in payload order.
struct AddressRow {
    std::string_view caption;
    std::string_view field;
};
inline constexpr std::array<AddressRow, 5> kAddressRows{AddressRow{"IP Address", "ip"},
                                                        {"SubNet Mask", "mask"},
                                                        {"Gate Way", "gateway"},
                                                        {"DNS Server0", "dns1"},
                                                        {"DNS Server1", "dns2"}};

// Row `row` of the address fields as a dotted address.
std::string DottedRow(const std::array<std::string, kOctetFieldCount>& octets, std::size_t row);

// The MAC fields hold decimal texts; a MAC address is read in hexadecimal, as on a label.
std::string ColonSeparatedMac(const std::array<std::string, kMacFieldCount>& octets);

// The values a report writes as "fields", "tx" and "rx", for a program that keeps them without
// writing a report and reading it back.
struct CommandValues {
    std::vector<std::pair<std::string, std::string>> fields;  // in the report's order
    std::optional<std::string> tx, rx;                        // hexadecimal; none for null
};
CommandValues ValuesOf(const CommandRecord& record);

}  // namespace zelk
