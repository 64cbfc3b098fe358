/*
 * Loads a test plan from TOML, with the CSV unit list it may name, and checks the contents of
 * both. LoadPlan reads and hashes the bytes, parses them and hands the root table to ReadPlan,
 * which fills one Plan section by section. The readers share a Problems collector: a bad value
 * adds a line and reading mostly goes on, so one load can report many mistakes. Success is judged
 * by whether the shared error vector grew. ReadPlan must read the kind before the side and the
 * steps, since both are checked against it.
 */
#include "station/Plan.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "netfields/OctetRule.h"
#include "station/CsvRows.h"
#include "station/MacRules.h"
#include "station/Quoted.h"
#include "station/Sha256.h"
#include "text/Utf8.h"

namespace zelk::station {
namespace {

namespace fs = std::filesystem;

// One word a plan may use as a step. FindStep goes from word to command and WordOf goes back, both
// taking the first match, so words and commands must each stay unique in the table.
struct StepWord {
    std::string_view word;
    StepCommand command;
    // True makes ReadSteps refuse the word in a plan whose kind is zelk.
    bool qrtOnly;
};

// The plan's words are the command-line tool's; "all" and "list" are handled apart.
constexpr std::array kStepWords{
    StepWord{"version", StepCommand::Version, false},
    StepWord{"led", StepCommand::Led, true},
    StepWord{"bic", StepCommand::Bic, true},
    StepWord{"xy", StepCommand::Xy, true},
    StepWord{"get-ip", StepCommand::GetIp, false},
    StepWord{"set-ip", StepCommand::SetIp, false},
    StepWord{"default-ip", StepCommand::DefaultIp, false},
    StepWord{"mac", StepCommand::Mac, false},
    StepWord{"end", StepCommand::End, false},
};

// Test ALL's stages, in the order the chain runs them.
constexpr std::array kTestAllStages{StepCommand::Version, StepCommand::Bic, StepCommand::Xy,
                                    StepCommand::Led};

// Collects "FILE:LINE: what" lines.
class Problems {
  public:
    // Several collectors can append to one vector: LoadPlan and LoadUnitList each make their own,
    // under their own file name. The vector is held by reference and must outlive the collector.
    Problems(std::string file, std::vector<std::string>& lines)
        : file_(std::move(file)), lines_(lines) {}

    void Add(std::size_t line, const std::string& what) {
        lines_.push_back(file_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                         what);
    }
    void Add(const toml::node& node, const std::string& what) {
        Add(node.source().begin.line, what);
    }
    // Counts the lines added since construction, whoever added them. Lines that were already in
    // the vector do not count against this file.
    bool Any() const { return lines_.size() > start_; }

  private:
    std::string file_;
    std::vector<std::string>& lines_;
    // Must stay declared after lines_: members are initialised in the order of declaration, and
    // this one reads the vector through that reference.
    std::size_t start_ = lines_.size();
};

// Reports every key of `table` that is not one of `known`.
void CheckKeys(const toml::table& table, std::initializer_list<std::string_view> known,
               std::string_view where, Problems& problems) {
    for (const auto& [key, value] : table) {
        // Unknown keys are refused rather than ignored, so that a misspelt optional key such as
        // "retrys" is reported instead of quietly leaving the default in force.
        if (std::find(known.begin(), known.end(), key.str()) == known.end())
            problems.Add(key.source().begin.line,
                         "unknown key " + Quoted(key.str()) + std::string(where));
    }
}

// The string at `key`, reporting a value of another type.
std::optional<std::string> StringAt(const toml::table& table, std::string_view key,
                                    Problems& problems, std::string_view where = "") {
    const toml::node* node = table.get(key);
    // A missing key is no problem here; a caller that requires the key reports that itself, as
    // ReadPlan does for the name.
    if (node == nullptr) return std::nullopt;
    if (const auto* text = node->as_string()) return text->get();
    problems.Add(*node, std::string(where) + std::string(key) + " must be a string");
    return std::nullopt;
}

// The table at `key`, reporting a value of another type; none when there is no such key.
const toml::table* TableAt(const toml::table& root, std::string_view key, Problems& problems) {
    const toml::node* node = root.get(key);
    if (node == nullptr) return nullptr;
    if (const auto* table = node->as_table()) return table;
    problems.Add(*node, std::string(key) + " must be a table");
    return nullptr;
}

std::optional<records::Octets> AddressAt(const toml::table& table, std::string_view key,
                                         Problems& problems) {
    // May be null, but it is dereferenced only once `text` holds a value, which means that the key
    // exists.
    const toml::node* node = table.get(key);
    const std::optional<std::string> text = StringAt(table, key, problems, "addresses.");
    if (!text) return std::nullopt;
    std::string why;
    std::optional<records::Octets> octets = ParseAddress(*text, why);
    if (!octets)
        problems.Add(*node, "addresses." + std::string(key) + " " + Quoted(*text) + ": " + why);
    return octets;
}

std::uint32_t AsNumber(const records::Octets& octets) {
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
           (std::uint32_t{octets[2]} << 8) | octets[3];
}

bool IsNetmask(const records::Octets& mask) {
    const std::uint32_t bits = AsNumber(mask);
    return bits != 0 && (~bits & (~bits + 1)) == 0;  // ones, then only zeros
}

// The addresses in `pool` that no unit may get: its gateway, its DNS servers, and the network and
// broadcast addresses of its mask (a /31 or /32 has neither: every address in it is a host's).
std::vector<std::string> PoolClashes(const records::AddressPool& pool) {
    // Expects ends that are in order and in one subnet of the mask; ReadPool checks both before it
    // calls.
    const std::uint32_t first = AsNumber(pool.first);
    const std::uint32_t last = AsNumber(pool.last);
    std::vector<std::string> clashes;
    for (const auto& [name, octets] :
         {std::pair<const char*, const records::Octets*>{"the gateway ", &pool.gateway},
          {"dns1 ", &pool.dns1},
          {"dns2 ", &pool.dns2}}) {
        const std::uint32_t at = AsNumber(*octets);
        // All zeros stands for a gateway or server that was not given, as ReadPool fills it in,
        // and clashes with nothing.
        if (at != 0 && first <= at && at <= last)
            clashes.push_back(name + records::DottedQuad(*octets));
    }
    // The host bits: 0xFF for a /24, 1 for a /31, 0 for a /32, so `hosts > 1` leaves out the last
    // two. Looking at the ends is enough: within one subnet the network address can only be the
    // pool's first and the broadcast address only its last.
    const std::uint32_t hosts = ~AsNumber(pool.mask);
    const std::string ofMask = " of its mask " + records::DottedQuad(pool.mask);
    if (hosts > 1 && (first & hosts) == 0)
        clashes.push_back("the network address " + records::DottedQuad(pool.first) + ofMask);
    if (hosts > 1 && (last & hosts) == hosts)
        clashes.push_back("the broadcast address " + records::DottedQuad(pool.last) + ofMask);
    return clashes;
}

// Turns "FIRST-LAST" and the keys beside it into a pool. Mistakes in the two ends and in the other
// addresses are gathered before the function gives up on them; the checks after that need parsed
// values, so each of them returns at once when it fails.
std::optional<records::AddressPool> ReadPool(const toml::table& table, Problems& problems) {
    const toml::node* node = table.get("pool");
    const std::optional<std::string> range = StringAt(table, "pool", problems, "addresses.");
    if (!range) return std::nullopt;
    const std::size_t dash = range->find('-');
    if (dash == std::string::npos) {
        problems.Add(*node, "addresses.pool " + Quoted(*range) + ": write it FIRST-LAST");
        return std::nullopt;
    }
    records::AddressPool pool;
    bool good = true;
    // The views point into `range`, which lives until the function returns.
    const std::array<std::pair<std::string_view, records::Octets*>, 2> ends{
        std::pair<std::string_view, records::Octets*>{std::string_view(*range).substr(0, dash),
                                                      &pool.first},
        {std::string_view(*range).substr(dash + 1), &pool.last}};
    for (const auto& [text, octets] : ends) {
        std::string why;
        const auto parsed = ParseAddress(text, why);
        if (!parsed) {
            problems.Add(*node, "addresses.pool " + Quoted(text) + ": " + why);
            good = false;
        } else {
            *octets = *parsed;
        }
    }
    // AddressAt says nothing about an absent key, so the missing mask is reported here.
    if (!table.contains("mask")) {
        problems.Add(*node, "addresses.pool needs a mask beside it");
        good = false;
    }
    const auto mask = AddressAt(table, "mask", problems);
    const auto gateway = AddressAt(table, "gateway", problems);
    const auto dns1 = AddressAt(table, "dns1", problems);
    const auto dns2 = AddressAt(table, "dns2", problems);
    // A bad gateway or DNS server does not stop the function here: its problem is already added,
    // which makes LoadPlan fail, and its value goes on as zeros.
    if (!good || !mask) return std::nullopt;
    if (!IsNetmask(*mask)) {
        problems.Add(*table.get("mask"), "addresses.mask " + Quoted(records::DottedQuad(*mask)) +
                                             " is not a network mask");
        return std::nullopt;
    }
    if (AsNumber(pool.first) > AsNumber(pool.last)) {
        problems.Add(*node, "addresses.pool " + Quoted(*range) + ": its ends are out of order");
        return std::nullopt;
    }
    const std::uint32_t maskBits = AsNumber(*mask);
    if ((AsNumber(pool.first) & maskBits) != (AsNumber(pool.last) & maskBits)) {
        problems.Add(*node, "addresses.pool " + Quoted(*range) + " is not in one subnet of mask " +
                                records::DottedQuad(*mask));
        return std::nullopt;
    }
    pool.mask = *mask;
    pool.gateway = gateway.value_or(records::Octets{});
    pool.dns1 = dns1.value_or(records::Octets{});
    pool.dns2 = dns2.value_or(records::Octets{});
    bool clashes = false;
    for (const std::string& clash : PoolClashes(pool)) {
        problems.Add(*node, "addresses.pool " + Quoted(*range) + " holds " + clash);
        clashes = true;
    }
    if (clashes) return std::nullopt;
    return pool;
}

void ReadAddresses(const toml::table& root, Plan& plan, Problems& problems,
                   std::vector<std::string>& errors) {
    const toml::table* table = TableAt(root, "addresses", problems);
    if (table == nullptr) return;
    CheckKeys(*table, {"list", "pool", "mask", "gateway", "dns1", "dns2"}, " in [addresses]",
              problems);
    const bool hasList = table->contains("list");
    const bool hasPool = table->contains("pool");
    // Equal flags mean that both keys are there or neither is; a plan takes its addresses from
    // exactly one source.
    if (hasList == hasPool) {
        problems.Add(*table, "[addresses] needs one of list or pool");
        return;
    }
    if (hasPool) {
        if (auto pool = ReadPool(*table, problems)) plan.addresses = *pool;
        return;
    }
    for (std::string_view key : {"mask", "gateway", "dns1", "dns2"}) {
        if (const toml::node* extra = table->get(key))
            problems.Add(*extra, "addresses." + std::string(key) +
                                     " belongs to a pool; a list gives each unit its own");
    }
    const std::optional<std::string> list = StringAt(*table, "list", problems, "addresses.");
    if (!list) return;
    // A relative path starts from the plan's own directory, not the working directory; an absolute
    // one replaces that directory. The list itself is given its file name alone.
    const fs::path csv = plan.file.parent_path() / PathFromUtf8(*list);
    // LoadUnitList reports under the list's own path, straight into `errors`. A failure there
    // leaves plan.addresses as it was and still makes LoadPlan fail.
    if (auto units = LoadUnitList(csv, Utf8FromPath(PathFromUtf8(*list).filename()), errors))
        plan.addresses = std::move(*units);
}

void ReadExpectations(const toml::table& root, Plan& plan, Problems& problems) {
    const toml::table* table = TableAt(root, "expect", problems);
    if (table == nullptr) return;
    CheckKeys(*table, {"model", "version", "bic", "xy", "mac_prefix"}, " in [expect]", problems);
    plan.expect.model = StringAt(*table, "model", problems, "expect.");
    plan.expect.bic = StringAt(*table, "bic", problems, "expect.");
    plan.expect.xy = StringAt(*table, "xy", problems, "expect.");
    if (const toml::node* version = table->get("version")) {
        if (const auto* one = version->as_string()) {
            plan.expect.versions.push_back(one->get());
        } else if (const auto* many = version->as_array()) {
            for (const toml::node& entry : *many) {
                if (const auto* text = entry.as_string())
                    plan.expect.versions.push_back(text->get());
                else
                    problems.Add(entry, "expect.version must be a string or a list of strings");
            }
            // Refused because an empty list would leave the same empty vector as a key that was
            // left out.
            if (many->empty()) problems.Add(*version, "expect.version lists no version");
        } else {
            problems.Add(*version, "expect.version must be a string or a list of strings");
        }
    }
    if (const toml::node* prefixes = table->get("mac_prefix")) {
        // Shared by the single value and the entries of a list. An entry that is not a string
        // gives a null `text` and gets the same message without the quoted part. Prefixes are
        // stored in the label's form, which CarriesPrefix needs.
        const auto add = [&](const toml::node& entry) {
            const auto* text = entry.as_string();
            const auto prefix = text ? LabelMacPrefix(text->get()) : std::nullopt;
            if (prefix)
                plan.expect.macPrefixes.push_back(*prefix);
            else
                problems.Add(entry, "expect.mac_prefix " +
                                        (text ? Quoted(text->get()) + " " : std::string()) +
                                        "must be one to five octets of a MAC, as \"00:1A:2B\"");
        };
        if (const auto* many = prefixes->as_array()) {
            for (const toml::node& entry : *many) add(entry);
            // CarriesPrefix answers true for every MAC when it is given no prefixes, so an empty
            // list would demand nothing.
            if (many->empty()) problems.Add(*prefixes, "expect.mac_prefix lists no prefix");
        } else {
            add(*prefixes);
        }
    }
}

// Null for an unknown word and also for "all", which has no row in the table; ReadSteps therefore
// handles "all" before it reports a word as unknown.
const StepWord* FindStep(std::string_view word) {
    const auto* found = std::find_if(kStepWords.begin(), kStepWords.end(),
                                     [&](const StepWord& s) { return s.word == word; });
    return found == kStepWords.end() ? nullptr : found;
}

void ReadSteps(const toml::table& root, Plan& plan, Problems& problems) {
    const toml::node* node = root.get("steps");
    if (node == nullptr) {
        problems.Add(0, "the plan lists no steps (steps = [\"version\", ...])");
        return;
    }
    const toml::array* steps = node->as_array();
    if (steps == nullptr) {
        problems.Add(*node, "steps must be a list of command words");
        return;
    }
    if (steps->empty()) problems.Add(*node, "steps lists no step");
    // Set by a "mac" step and kept from then on, so ["mac", "version", "set-ip"] passes and
    // ["set-ip", "mac"] does not.
    bool macRead = false;
    for (std::size_t i = 0; i < steps->size(); ++i) {
        const toml::node& entry = *steps->get(i);
        const auto* text = entry.as_string();
        if (text == nullptr) {
            problems.Add(entry, "steps must be a list of command words");
            continue;
        }
        const std::string word = text->get();
        // "all" counts as a QRT word because its stages include bic, xy and led, which are QRT
        // words themselves.
        const bool qrtOnlyWord = word == "all" || (FindStep(word) && FindStep(word)->qrtOnly);
        if (qrtOnlyWord && plan.kind == ModuleKind::Zelk) {
            problems.Add(
                entry, "step " + Quoted(word) + " is for a QRT module only; this plan is for zelk");
            continue;
        }
        if (word == "all") {
            // "all" becomes one entry per stage, each carrying the word's position `i` in the
            // list. With steps = ["mac", "all"] the plan gets mac, then version, bic, xy and led,
            // those four marked with 1.
            for (StepCommand stage : kTestAllStages)
                plan.steps.push_back(PlanStep{stage, true, static_cast<int>(i)});
            continue;
        }
        const StepWord* step = FindStep(word);
        if (step == nullptr) {
            problems.Add(entry, "unknown step " + Quoted(word));
            continue;
        }
        if (step->command == StepCommand::SetIp) {
            if (!macRead)
                problems.Add(
                    entry,
                    "set-ip needs \"mac\" earlier in the steps: the MAC is the unit's identity");
            // Asks only whether the key is there; ReadAddresses judges its contents later. The
            // step is still added after either problem, as the load fails anyway.
            if (!root.contains("addresses"))
                problems.Add(entry, "set-ip needs an [addresses] table with a list or a pool");
        }
        macRead = macRead || step->command == StepCommand::Mac;
        plan.steps.push_back(PlanStep{step->command});
    }
}

void ReadPlan(const toml::table& root, Plan& plan, Problems& problems,
              std::vector<std::string>& errors) {
    CheckKeys(root, {"name", "kind", "side", "retries", "steps", "expect", "addresses"}, "",
              problems);
    // StringAt has already reported a name of the wrong type, so the branch below adds a problem
    // only when the key is missing.
    if (auto name = StringAt(root, "name", problems))
        plan.name = *name;
    else if (!root.contains("name"))
        problems.Add(0, "the plan has no name (name = \"...\")");

    const toml::node* kind = root.get("kind");
    if (kind == nullptr) {
        problems.Add(0, "the plan has no kind (kind = \"qrt\" or \"zelk\")");
    } else if (auto text = StringAt(root, "kind", problems)) {
        // "qrt" assigns nothing and leaves the kind a new Plan starts with. A refused kind leaves
        // it too, and the checks of side and steps then go by that value.
        if (*text == "zelk")
            plan.kind = ModuleKind::Zelk;
        else if (*text != "qrt")
            problems.Add(*kind, "kind must be \"qrt\" or \"zelk\", not " + Quoted(*text));
    }
    if (const toml::node* side = root.get("side")) {
        if (auto text = StringAt(root, "side", problems)) {
            if (*text == "pdp")
                plan.pdpSide = true;
            else if (*text != "pc")
                problems.Add(*side, "side must be \"pc\" or \"pdp\", not " + Quoted(*text));
            if (plan.pdpSide && plan.kind == ModuleKind::Zelk)
                problems.Add(*side, "side \"pdp\" is for a QRT module only; this plan is for zelk");
        }
    }
    if (const toml::node* retries = root.get("retries")) {
        // Null for 2.0 as well as for "2": neither is converted. The range is checked before the
        // cast to int because TOML integers are 64 bits wide.
        const auto* number = retries->as_integer();
        if (number == nullptr)
            problems.Add(*retries, "retries must be a whole number");
        else if (number->get() < 0 || number->get() > 10)
            problems.Add(*retries, "retries must be from 0 to 10");
        else
            plan.retries = static_cast<int>(number->get());
    }
    ReadSteps(root, plan, problems);
    ReadExpectations(root, plan, problems);
    ReadAddresses(root, plan, problems, errors);
}

// Takes spaces, tabs and carriage returns off both ends; a text made only of those becomes empty.
// List cells go through it before they are compared or parsed.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

bool ReadFile(const fs::path& path, std::string& bytes, std::string& why) {
    // Binary mode keeps the bytes as stored, without line-end translation, so that the hash
    // LoadPlan takes is that of the file itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // The overload with an error code does not throw when the look-up fails; such a path is
        // then reported as "no such file".
        why = fs::exists(path, ec) ? "cannot be read" : "no such file";
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        why = "cannot be read";
        return false;
    }
    bytes = content.str();
    return true;
}

// A list's columns: the MAC, then the five addresses set-ip writes, in the order of
// records::NetworkSettings.
constexpr std::array<std::string_view, 6> kListColumns{"mac",     "ip",   "mask",
                                                       "gateway", "dns1", "dns2"};
// Quoted in messages only; it must name the same columns as kListColumns, which does the matching.
constexpr std::string_view kListHeader = "mac,ip,mask,gateway,dns1,dns2";

// Where each of kListColumns is in a list's rows, found by the header's names.
struct ListColumns {
    // Indexed as kListColumns is: at[0] is the cell of the MAC, at[1] to at[5] those of the
    // addresses. The header "ip,mac,mask,gateway,dns1,dns2" gives 1, 0, 2, 3, 4, 5.
    std::array<std::size_t, kListColumns.size()> at{};
    std::size_t width = 0;  // the header's cells
};

// One row of a list, read whole.
struct ListRow {
    // Kept so that CheckListRows can name both rows of a clash.
    std::size_t line = 0;
    std::string mac;
    records::NetworkSettings settings;
};

std::string SeparatorNamed(char separator) {
    return std::string("'") + separator + "'";
}

std::string Lowered(std::string text) {
    // The cast to unsigned char is needed: tolower has no defined result for a negative char,
    // which a byte of UTF-8 text can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The columns named in `header`, in any case and order; other columns are left to the reader.
std::optional<ListColumns> FindListColumns(const CsvRow& header, char separator,
                                           Problems& problems) {
    // An empty entry means that the column has not been seen, which a position could not express,
    // since 0 is a valid one.
    std::array<std::optional<std::size_t>, kListColumns.size()> found;
    bool good = true;
    for (std::size_t i = 0; i < header.cells.size(); ++i) {
        const std::string name = Lowered(Trimmed(header.cells[i]));
        const auto column = std::find(kListColumns.begin(), kListColumns.end(), name);
        if (column == kListColumns.end()) continue;
        // The index is the column's place in kListColumns and the value its place in the header:
        // "dns1" in the first cell sets found[4] to 0.
        std::optional<std::size_t>& at = found[column - kListColumns.begin()];
        if (at) {
            problems.Add(header.line, "the header names the column " + name + " twice");
            good = false;
        }
        at = i;
    }
    std::string missing;
    for (std::size_t c = 0; c < kListColumns.size(); ++c) {
        if (!found[c]) missing += (missing.empty() ? "" : ", ") + std::string(kListColumns[c]);
    }
    if (!missing.empty()) {
        problems.Add(header.line, "the first line must be the header " + std::string(kListHeader) +
                                      " (columns in any order); with " + SeparatorNamed(separator) +
                                      " as its separator it has no " + missing);
        return std::nullopt;
    }
    // Held back until here so that one load reports missing columns along with a column named
    // twice.
    if (!good) return std::nullopt;
    ListColumns columns;
    for (std::size_t c = 0; c < kListColumns.size(); ++c) columns.at[c] = *found[c];
    columns.width = header.cells.size();
    return columns;
}

// The settings of one row that is not blank; nothing with its problems added when it is bad.
std::optional<ListRow> ReadListRow(const CsvRow& row, const ListColumns& columns, char separator,
                                   Problems& problems) {
    // Empty cells past the header's last one are a spreadsheet's, not the row's.
    std::size_t used = row.cells.size();
    while (used > columns.width && Trimmed(row.cells[used - 1]).empty()) --used;
    // A row may be shorter than the header as long as it reaches the last column that is read.
    // With a seventh column "note" at the end, `needed` is 6 and the width 7: rows of 6 or 7 cells
    // pass, a row of 5 does not, and one of 8 passes only if its last cell is blank.
    const std::size_t needed = *std::max_element(columns.at.begin(), columns.at.end()) + 1;
    if (used < needed || used > columns.width) {
        // The message gives the row's full count, with the blank cells at its end that `used`
        // leaves out.
        const std::size_t cells = row.cells.size();
        problems.Add(row.line, "a row has " + std::to_string(cells) +
                                   (cells == 1 ? " cell" : " cells") + " separated by " +
                                   SeparatorNamed(separator) + " where the header has " +
                                   std::to_string(columns.width));
        return std::nullopt;
    }
    ListRow read{row.line, {}, {}};
    const std::string macText = Trimmed(row.cells[columns.at[0]]);
    const std::optional<std::string> mac = records::LabelMac(macText);
    bool good = mac.has_value();
    if (!mac)
        problems.Add(row.line,
                     "mac " + Quoted(macText) +
                         " is not a MAC as on a label (00:1A:2B:3C:4D:FF) or 12 hex digits");
    else
        read.mac = *mac;
    const std::array<records::Octets*, 5> targets{&read.settings.ip, &read.settings.mask,
                                                  &read.settings.gateway, &read.settings.dns1,
                                                  &read.settings.dns2};
    // A bad cell does not end the loop, so one pass reports each bad address of the row. `i + 1`
    // steps over the MAC, so `targets` must keep the order of kListColumns.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string text = Trimmed(row.cells[columns.at[i + 1]]);
        std::string why;
        const auto octets = ParseAddress(text, why);
        if (!octets) {
            problems.Add(row.line,
                         std::string(kListColumns[i + 1]) + " " + Quoted(text) + ": " + why);
            good = false;
        } else {
            *targets[i] = *octets;
        }
    }
    // Checked only when the whole row was read, so that a mask that did not parse is not reported
    // a second time.
    if (good && !IsNetmask(read.settings.mask)) {
        problems.Add(row.line,
                     "mask " + records::DottedQuad(read.settings.mask) + " is not a network mask");
        good = false;
    }
    if (!good) return std::nullopt;
    return read;
}

// What a unit's address must not be in its own row: its gateway, a DNS server, or the network or
// broadcast address of its mask (a /31 or /32 has neither: every address in it is a host's).
std::string OwnRowClash(const records::NetworkSettings& settings) {
    // The result is the end of a sentence that CheckListRows begins with "ip" and the address; it
    // is empty when nothing clashes.
    const std::uint32_t ip = AsNumber(settings.ip);
    for (const auto& [name, octets] :
         {std::pair<const char*, const records::Octets*>{"gateway", &settings.gateway},
          {"dns1", &settings.dns1},
          {"dns2", &settings.dns2}}) {
        // Zeros mean that the row names no such gateway or server.
        if (*octets != records::Octets{} && ip == AsNumber(*octets))
            return "is the row's own " + std::string(name);
    }
    const std::uint32_t mask = AsNumber(settings.mask);
    const std::string ofMask = " address of its mask " + records::DottedQuad(settings.mask);
    if (~mask > 1 && (ip & ~mask) == 0) return "is the network" + ofMask;
    if (~mask > 1 && (ip & ~mask) == ~mask) return "is the broadcast" + ofMask;
    return {};
}

// Refuses duplicate MACs and addresses, and addresses that another row names as its gateway or
// DNS server, or that clash within their own row.
void CheckListRows(const std::vector<ListRow>& rows, Problems& problems) {
    // Each MAC and address accepted so far with the line it stood on, for the "also on line"
    // messages.
    std::map<std::string, std::size_t> macLines;
    std::map<records::Octets, std::size_t> ipLines;
    // Every gateway and DNS server named, with the first rows that name it.
    std::multimap<records::Octets, std::pair<std::size_t, const char*>> services;
    // A pass of its own over all rows, because a row may use an address that only a later row
    // names as its gateway or DNS server.
    for (const ListRow& row : rows) {
        for (const auto& [name, octets] :
             {std::pair<const char*, const records::Octets*>{"gateway", &row.settings.gateway},
              {"dns1", &row.settings.dns1},
              {"dns2", &row.settings.dns2}}) {
            if (*octets != records::Octets{}) services.emplace(*octets, std::pair{row.line, name});
        }
    }
    for (const ListRow& row : rows) {
        const std::string ip = records::DottedQuad(row.settings.ip);
        if (const auto seen = macLines.find(row.mac); seen != macLines.end()) {
            problems.Add(row.line, "duplicate MAC " + row.mac + " (also on line " +
                                       std::to_string(seen->second) + ")");
            continue;
        }
        if (const auto seen = ipLines.find(row.settings.ip); seen != ipLines.end()) {
            problems.Add(row.line, "duplicate address " + ip + " (also on line " +
                                       std::to_string(seen->second) + ")");
            continue;
        }
        macLines.emplace(row.mac, row.line);
        ipLines.emplace(row.settings.ip, row.line);
        if (const std::string clash = OwnRowClash(row.settings); !clash.empty()) {
            problems.Add(row.line, "ip " + ip + " " + clash);
            continue;
        }
        const auto [first, last] = services.equal_range(row.settings.ip);
        const auto other = std::find_if(
            first, last, [&](const auto& service) { return service.second.first != row.line; });
        if (other != last)
            problems.Add(row.line, "ip " + ip + " is the " + other->second.second +
                                       " of the row on line " +
                                       std::to_string(other->second.first));
    }
}

}  // namespace

// The search result is used without a check, so each command passed in must have a row in
// kStepWords; a new StepCommand needs one there too.
std::string_view WordOf(StepCommand command) {
    return std::find_if(kStepWords.begin(), kStepWords.end(),
                        [&](const StepWord& s) { return s.command == command; })
        ->word;
}

std::optional<records::Octets> ParseAddress(std::string_view text, std::string& why) {
    std::array<std::string, 4> octetTexts;
    // One call judges the text and splits it into four octet texts. An empty answer means that the
    // address is good, so `why` is cleared on success and stoi sees only octets that passed.
    why = CheckDottedAddress(text, octetTexts.data());
    if (!why.empty()) return std::nullopt;
    records::Octets octets{};
    for (std::size_t i = 0; i < 4; ++i)
        octets[i] = static_cast<std::uint8_t>(std::stoi(octetTexts[i]));
    return octets;
}

std::optional<UnitList> LoadUnitList(const fs::path& path, std::string fileName,
                                     std::vector<std::string>& errors) {
    Problems problems(Utf8FromPath(path), errors);
    std::string bytes;
    std::string why;
    if (!ReadFile(path, bytes, why)) {
        problems.Add(0, why);
        return std::nullopt;
    }
    // These are the two byte-order marks of UTF-16. They are looked for before the text is split,
    // since the code below works on single bytes and would not find the header's names in such a
    // file.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        problems.Add(0, "the file is UTF-16; save it as CSV in UTF-8");
        return std::nullopt;
    }
    const std::string_view text = WithoutByteOrderMark(bytes);
    // Picked once from the whole text, then used to split the rows and named in the messages about
    // headers and cell counts, so that a separator the user did not expect shows up there.
    const char separator = SeparatorOf(text);
    CsvProblem broken;
    const std::optional<std::vector<CsvRow>> rows = ReadCsvRows(text, separator, broken);
    if (!rows) {
        problems.Add(broken.line, broken.what);
        return std::nullopt;
    }
    // Blank rows before the header are passed over, as are those among the units below.
    const auto header =
        std::find_if(rows->begin(), rows->end(), [](const CsvRow& row) { return !row.Blank(); });
    if (header == rows->end()) {
        problems.Add(0, "the file is empty; it needs the header " + std::string(kListHeader));
        return std::nullopt;
    }
    const std::optional<ListColumns> columns = FindListColumns(*header, separator, problems);
    if (!columns) return std::nullopt;
    std::vector<ListRow> listed;
    for (auto row = std::next(header); row != rows->end(); ++row) {
        if (row->Blank()) continue;
        // A bad row is left out and the reading goes on, so that CheckListRows can still compare
        // the good ones and report their clashes in the same load.
        if (auto read = ReadListRow(*row, *columns, separator, problems)) listed.push_back(*read);
    }
    CheckListRows(listed, problems);
    // Any problem in this file refuses the whole list: no caller gets a list with rows missing.
    if (problems.Any()) return std::nullopt;
    UnitList list{std::move(fileName), {}};
    // CheckListRows has refused repeated MACs by now, so emplace drops no row.
    for (const ListRow& row : listed) list.units.emplace(row.mac, row.settings);
    return list;
}

std::optional<Plan> LoadPlan(const fs::path& path, std::vector<std::string>& errors) {
    // Success is measured against this size. LoadUnitList adds to the same vector, so a bad unit
    // list refuses the plan as well.
    const std::size_t known = errors.size();
    Problems problems(Utf8FromPath(path), errors);
    std::string bytes;
    std::string why;
    if (!ReadFile(path, bytes, why)) {
        problems.Add(0, why);
        return std::nullopt;
    }
    Plan plan;
    plan.file = path;
    // Taken from the raw bytes, so a changed comment or line end gives another hash even though
    // the plan's values stay the same.
    plan.hash = Sha256Hex(bytes);
    if (plan.hash.empty()) problems.Add(0, "cannot work out the plan's SHA-256 on this system");
    try {
        // The parser throws at a syntax error, so ReadPlan does not run then and the plan gets
        // that one problem from the handler below.
        const toml::table root = toml::parse(bytes, Utf8FromPath(path));
        ReadPlan(root, plan, problems, errors);
    } catch (const toml::parse_error& error) {
        problems.Add(error.source().begin.line, std::string(error.description()));
    }
    if (errors.size() > known) return std::nullopt;
    return plan;
}

}  // namespace zelk::station
