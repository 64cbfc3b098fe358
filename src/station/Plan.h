#pragma once

// A station's test plan: what a good module answers and what it must be set to, read from a
// TOML file and checked whole before anything is sent.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/RecordStore.h"
#include "records/UnitRecord.h"

namespace zelk::station {

enum class ModuleKind { Qrt, Zelk };

// One step of a plan: a command word of the command-line tool; "all" stands for its four
// stages, which the plan lists as four steps of one chain.
enum class StepCommand { Version, Led, Bic, Xy, GetIp, SetIp, DefaultIp, Mac, End };

struct PlanStep {
    StepCommand command;
    bool inTestAll = false;  // a stage of Test ALL
    int chain = -1;          // which "all" of the plan it belongs to (its index among the steps)
};

// What the plan accepts; every value is optional.
struct Expectations {
    std::optional<std::string> model;
    std::vector<std::string> versions;  // empty: any version
    std::optional<std::string> bic;
    std::optional<std::string> xy;
    std::vector<std::string> macPrefixes;  // in the label's form, "00:1A:2B"; empty: any MAC
};

// Each unit's settings from a list, keyed by the MAC as on a label (upper case).
struct UnitList {
    std::string fileName;  // as the plan names it, for the reason "not in units.csv"
    std::map<std::string, records::NetworkSettings> units;
};

using AddressSource = std::variant<std::monostate, UnitList, records::AddressPool>;

struct Plan {
    std::filesystem::path file;
    std::string name;
    std::string hash;  // SHA-256 of the file's bytes, lower-case hex
    ModuleKind kind = ModuleKind::Qrt;
    bool pdpSide = false;
    int retries = 0;
    std::vector<PlanStep> steps;
    Expectations expect;
    AddressSource addresses;
};

// The plan's command word of a step: "version", "get-ip", ...
std::string_view WordOf(StepCommand command);

// Reads and checks the plan at `path`. Returns it, or nothing with `errors` filled, each line
// naming the file, the line and what is wrong: "plan.toml:12: unknown step \"frobnicate\"".
std::optional<Plan> LoadPlan(const std::filesystem::path& path, std::vector<std::string>& errors);

// Reads a units list as a spreadsheet saves it (UTF-8 with or without a byte-order mark, ',' or
// ';' between the cells, RFC 4180 quoting): a header naming mac, ip, mask, gateway, dns1 and dns2
// in any order and case, other columns ignored, then one row per unit; blank rows are skipped.
// Returns it, or nothing with `errors` filled as LoadPlan does; a list that would give a unit
// its gateway, a DNS server or a subnet's network or broadcast address is refused.
std::optional<UnitList> LoadUnitList(const std::filesystem::path& path, std::string fileName,
                                     std::vector<std::string>& errors);

// The four octets of a dotted address; nothing with `why` set when it is not one.
std::optional<records::Octets> ParseAddress(std::string_view text, std::string& why);

}  // namespace zelk::station
