/*
 * Turns a plan's TOML file, and the units list it may name, into checked values or into messages
 * that give file and line. LoadPlan reads the bytes once, hashes and parses them, and hands the
 * root table to ReadPlan, which fills one Plan through ReadSteps, ReadExpectations and
 * ReadAddresses. The readers report through Problems, which appends to the caller's error vector,
 * and go on where they can, so one load shows many mistakes at once. The Plan may thus be half
 * filled at the end, and LoadPlan returns it only if the vector has not grown. Order counts: the
 * kind must be known before side and steps are checked, and plan.file before a list's path is
 * resolved.
 */
#include "station/Plan.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "CommandLine.h"
#include "station/Sha256.h"

namespace zelk::station {
namespace {

namespace fs = std::filesystem;

// One row serves both directions: FindStep searches by word, WordOf by command. Both take the
// first match, so a word or a command should stand in one row only.
struct StepWord {
    std::string_view word;
    StepCommand command;
    // True for a word that ReadSteps refuses when the plan's kind is zelk.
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
    // Keeps a reference to the caller's vector, which must outlive this object; messages land
    // there at once, in the order they are found.
    Problems(std::string file, std::vector<std::string>& lines)
        : file_(std::move(file)), lines_(lines) {}

    void Add(std::size_t line, const std::string& what) {
        lines_.push_back(file_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                         what);
    }
    void Add(const toml::node& node, const std::string& what) {
        Add(node.source().begin.line, what);
    }
    // Compares with the size at construction, so messages already in the vector from earlier work
    // do not count, while those added since by another Problems on the same vector do.
    bool Any() const { return lines_.size() > start_; }

  private:
    std::string file_;
    std::vector<std::string>& lines_;
    // Must stay declared after lines_: members are initialised in declaration order, and this one
    // reads the vector through that reference.
    std::size_t start_ = lines_.size();
};

// Only puts quotes around the text; quotes or control characters inside it are not escaped, so the
// result is for messages, not for output that is parsed again.
std::string Quoted(std::string_view text) {
    // Appended, not "\"" + std::string(text): GCC 12 at -O3 warns (-Wrestrict) on that.
    std::string quoted(1, '"');
    quoted += text;
    quoted += '"';
    return quoted;
}

// Reports every key of `table` that is not one of `known`.
void CheckKeys(const toml::table& table, std::initializer_list<std::string_view> known,
               std::string_view where, Problems& problems) {
    for (const auto& [key, value] : table) {
        if (std::find(known.begin(), known.end(), key.str()) == known.end())
            problems.Add(key.source().begin.line,
                         "unknown key " + Quoted(key.str()) + std::string(where));
    }
}

// The string at `key`, reporting a value of another type.
std::optional<std::string> StringAt(const toml::table& table, std::string_view key,
                                    Problems& problems, std::string_view where = "") {
    // A missing key and a value of the wrong type both give nothing, but only the second is
    // reported. A caller for whom the key is required has to test for its presence itself, as
    // ReadPlan does for the name.
    const toml::node* node = table.get(key);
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
    // May be null here, but is used only after StringAt has returned a text, which proves that the
    // key exists.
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

// Reads the range and the keys beside it, and returns early only where a later check would lack
// its values, so that independent mistakes are reported together.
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
    // The views point into *range and the pointers into pool; both live until the function
    // returns. Splitting at the first dash leaves any further dash in the second text, for
    // ParseAddress to judge.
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
    // AddressAt is silent about a missing key, so the required mask is asked for here. Gateway and
    // DNS servers may be left out.
    if (!table.contains("mask")) {
        problems.Add(*node, "addresses.pool needs a mask beside it");
        good = false;
    }
    // All four are read before the return below, so a bad range does not hide a bad gateway.
    const auto mask = AddressAt(table, "mask", problems);
    const auto gateway = AddressAt(table, "gateway", problems);
    const auto dns1 = AddressAt(table, "dns1", problems);
    const auto dns2 = AddressAt(table, "dns2", problems);
    if (!good || !mask) return std::nullopt;
    if (!IsNetmask(*mask)) {
        problems.Add(*table.get("mask"), "addresses.mask " + Quoted(records::DottedQuad(*mask)) +
                                             " is not a network mask");
        return std::nullopt;
    }
    // Equal ends pass, which makes a pool of one address.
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
    // An omitted address becomes 0.0.0.0. One that was present but malformed gets the same value
    // here, but its message already keeps LoadPlan from returning the plan.
    pool.gateway = gateway.value_or(records::Octets{});
    pool.dns1 = dns1.value_or(records::Octets{});
    pool.dns2 = dns2.value_or(records::Octets{});
    return pool;
}

void ReadAddresses(const toml::table& root, Plan& plan, Problems& problems,
                   std::vector<std::string>& errors) {
    const toml::table* table = TableAt(root, "addresses", problems);
    // Without the table plan.addresses keeps its std::monostate; ReadSteps reports that case if
    // the plan has a set-ip step.
    if (table == nullptr) return;
    CheckKeys(*table, {"list", "pool", "mask", "gateway", "dns1", "dns2"}, " in [addresses]",
              problems);
    const bool hasList = table->contains("list");
    const bool hasPool = table->contains("pool");
    // Equal flags mean both keys or neither, and either case is refused.
    if (hasList == hasPool) {
        problems.Add(*table, "[addresses] needs one of list or pool");
        return;
    }
    if (hasPool) {
        if (auto pool = ReadPool(*table, problems)) plan.addresses = *pool;
        return;
    }
    // These keys are reported but do not end the reading: the list is still loaded, so its own
    // mistakes show in the same run.
    for (std::string_view key : {"mask", "gateway", "dns1", "dns2"}) {
        if (const toml::node* extra = table->get(key))
            problems.Add(*extra, "addresses." + std::string(key) +
                                     " belongs to a pool; a list gives each unit its own");
    }
    const std::optional<std::string> list = StringAt(*table, "list", problems, "addresses.");
    if (!list) return;
    // A relative list path is taken from the plan's directory, not from the working directory; an
    // absolute one replaces that directory altogether.
    const fs::path csv = plan.file.parent_path() / *list;
    // The errors vector is passed on rather than problems, because messages about the list must
    // carry the list's file name and lines. LoadPlan still sees them, as it counts that same
    // vector.
    if (auto units = LoadUnitList(csv, fs::path(*list).filename().string(), errors))
        plan.addresses = std::move(*units);
}

void ReadExpectations(const toml::table& root, Plan& plan, Problems& problems) {
    const toml::table* table = TableAt(root, "expect", problems);
    if (table == nullptr) return;
    CheckKeys(*table, {"model", "version", "bic", "xy"}, " in [expect]", problems);
    plan.expect.model = StringAt(*table, "model", problems, "expect.");
    plan.expect.bic = StringAt(*table, "bic", problems, "expect.");
    plan.expect.xy = StringAt(*table, "xy", problems, "expect.");
    // Takes one string or an array of strings, so version = "1.2" and version = ["1.2"] give the
    // same expectation.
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
            // An empty vector means that any version will do, so an empty list in the file is
            // refused instead of silently accepting every version.
            if (many->empty()) problems.Add(*version, "expect.version lists no version");
        } else {
            problems.Add(*version, "expect.version must be a string or a list of strings");
        }
    }
}

// Returns a pointer into the constant table, valid for the whole run, or null for a word without a
// row. "all" has no row and gives null, so callers must handle it first.
const StepWord* FindStep(std::string_view word) {
    const auto* found = std::find_if(kStepWords.begin(), kStepWords.end(),
                                     [&](const StepWord& s) { return s.word == word; });
    return found == kStepWords.end() ? nullptr : found;
}

// Expands the plan's words into plan.steps. It needs plan.kind to be set already, and goes on
// after a bad entry so that each one is reported.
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
    // Becomes true once a "mac" step has been accepted. The stages of "all" do not include Mac, so
    // ["all", "set-ip"] is still reported.
    bool macRead = false;
    for (std::size_t i = 0; i < steps->size(); ++i) {
        const toml::node& entry = *steps->get(i);
        const auto* text = entry.as_string();
        if (text == nullptr) {
            problems.Add(entry, "steps must be a list of command words");
            continue;
        }
        const std::string word = text->get();
        const bool qrtOnlyWord = word == "all" || (FindStep(word) && FindStep(word)->qrtOnly);
        if (qrtOnlyWord && plan.kind == ModuleKind::Zelk) {
            problems.Add(
                entry, "step " + Quoted(word) + " is for a QRT module only; this plan is for zelk");
            continue;
        }
        // Each stage carries the index of its "all" in the file's list, which keeps two chains in
        // one plan apart. ["mac", "all", "end"] gives six steps, the middle four with chain 1.
        if (word == "all") {
            for (StepCommand stage : kTestAllStages)
                plan.steps.push_back(PlanStep{stage, true, static_cast<int>(i)});
            continue;
        }
        const StepWord* step = FindStep(word);
        if (step == nullptr) {
            problems.Add(entry, "unknown step " + Quoted(word));
            continue;
        }
        // Both conditions are checked separately, and the step is still added afterwards. Only the
        // presence of the addresses key matters here; ReadAddresses checks what it holds.
        if (step->command == StepCommand::SetIp) {
            if (!macRead)
                problems.Add(
                    entry,
                    "set-ip needs \"mac\" earlier in the steps: the MAC is the unit's identity");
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
    if (auto name = StringAt(root, "name", problems))
        plan.name = *name;
    else if (!root.contains("name"))
        problems.Add(0, "the plan has no name (name = \"...\")");

    // Read before side and steps, which both depend on it. If it is missing or wrong, plan.kind
    // keeps its default Qrt, so no follow-up messages about QRT-only words appear.
    const toml::node* kind = root.get("kind");
    if (kind == nullptr) {
        problems.Add(0, "the plan has no kind (kind = \"qrt\" or \"zelk\")");
    } else if (auto text = StringAt(root, "kind", problems)) {
        // "qrt" needs no assignment, being the default that Plan starts with.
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
    // The range is tested on the TOML integer before the cast, so a huge number cannot be cut down
    // to an accepted int. A value such as 2.0 is not an integer in TOML and is refused.
    if (const toml::node* retries = root.get("retries")) {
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

// Strips the carriage return as well: files are read in binary and getline removes only the
// newline, so a line with Windows endings still ends in one.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Splits at every comma; quotes have no special meaning, so a field cannot contain a comma.
std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, ',');) fields.push_back(Trimmed(field));
    // getline yields no field after a final comma, so that empty one is added by hand: "a,b,"
    // gives three fields, not two. If a carriage return follows the comma, getline does yield it
    // and Trimmed empties it, so nothing is counted twice.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

bool ReadFile(const fs::path& path, std::string& bytes, std::string& why) {
    // Binary mode keeps line endings as they are on disk, which the plan's hash over the file's
    // bytes relies on.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // The error_code overload keeps a failing lookup from throwing; such a failure then reads
        // as "no such file".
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

}  // namespace

// The search result is dereferenced without a test, which holds because each StepCommand has a row
// in kStepWords. A new command needs its row there first.
std::string_view WordOf(StepCommand command) {
    return std::find_if(kStepWords.begin(), kStepWords.end(),
                        [&](const StepWord& s) { return s.command == command; })
        ->word;
}

std::optional<records::Octets> ParseAddress(std::string_view text, std::string& why) {
    std::array<std::string, 4> octetTexts;
    // An empty answer means that the text was accepted and its four parts are filled in; the
    // conversion below depends on that. On success `why` is therefore left empty, whatever it held
    // before.
    why = cli::CheckAddressArgument(text, octetTexts.data());
    if (!why.empty()) return std::nullopt;
    records::Octets octets{};
    for (std::size_t i = 0; i < 4; ++i)
        octets[i] = static_cast<std::uint8_t>(std::stoi(octetTexts[i]));
    return octets;
}

std::optional<UnitList> LoadUnitList(const fs::path& path, std::string fileName,
                                     std::vector<std::string>& errors) {
    // Names the list's file in its messages. When LoadPlan is the caller, the vector may already
    // hold the plan's errors, and Any() leaves those out.
    Problems problems(path.string(), errors);
    std::string bytes;
    std::string why;
    if (!ReadFile(path, bytes, why)) {
        problems.Add(0, why);
        return std::nullopt;
    }
    constexpr std::array<std::string_view, 6> kColumns{"mac",     "ip",   "mask",
                                                       "gateway", "dns1", "dns2"};
    UnitList list{std::move(fileName), {}};
    // These two maps remember the line on which each address and MAC was first accepted, so that a
    // duplicate can point back to it.
    std::map<records::Octets, std::size_t> ipLines;
    std::map<std::string, std::size_t> macLines;
    std::istringstream lines(bytes);
    std::size_t number = 0;
    bool headerSeen = false;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank lines are skipped, so the numbers in messages match the lines of
        // the file.
        ++number;
        if (Trimmed(line).empty()) continue;
        std::vector<std::string> fields = CsvFields(line);
        // The first line that is not blank is taken as the header, compared without regard to
        // case. If it is wrong, that is reported and the rows below are still checked.
        if (!headerSeen) {
            headerSeen = true;
            std::string header;
            for (std::string& field : fields) {
                // The cast to unsigned char is needed because tolower is undefined for negative
                // values, which a plain char above 127 can be.
                for (char& c : field)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (!std::equal(fields.begin(), fields.end(), kColumns.begin(), kColumns.end()))
                problems.Add(number,
                             "the first line must be the header mac,ip,mask,gateway,dns1,dns2");
            continue;
        }
        // Also guards the indexing below, which reads fields 0 to 5.
        if (fields.size() != kColumns.size()) {
            problems.Add(number, "a row has six fields (mac,ip,mask,gateway,dns1,dns2), not " +
                                     std::to_string(fields.size()));
            continue;
        }
        // The form LabelMac returns, not the text of the field, serves as the key for the
        // duplicate check and in list.units.
        const std::optional<std::string> mac = records::LabelMac(fields[0]);
        if (!mac)
            problems.Add(number, "mac " + Quoted(fields[0]) +
                                     " is not a MAC as on a label (00:1A:2B:3C:4D:FF)");
        records::NetworkSettings settings;
        // The order must follow kColumns from its second entry on: target i takes field i + 1, so
        // target 0, the ip, reads field 1.
        std::array<records::Octets*, 5> targets{&settings.ip, &settings.mask, &settings.gateway,
                                                &settings.dns1, &settings.dns2};
        // A bad MAC does not stop the address checks, so one pass reports each bad field of the
        // row.
        bool good = mac.has_value();
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const auto octets = ParseAddress(fields[i + 1], why);
            if (!octets) {
                problems.Add(number, std::string(kColumns[i + 1]) + " " + Quoted(fields[i + 1]) +
                                         ": " + why);
                good = false;
            } else {
                *targets[i] = *octets;
            }
        }
        // A faulty row is not remembered, so a later row with the same MAC is not called a
        // duplicate of it.
        if (!good) continue;
        if (const auto seen = macLines.find(*mac); seen != macLines.end()) {
            problems.Add(number, "duplicate MAC " + *mac + " (also on line " +
                                     std::to_string(seen->second) + ")");
            continue;
        }
        if (const auto seen = ipLines.find(settings.ip); seen != ipLines.end()) {
            problems.Add(number, "duplicate address " + records::DottedQuad(settings.ip) +
                                     " (also on line " + std::to_string(seen->second) + ")");
            continue;
        }
        macLines.emplace(*mac, number);
        ipLines.emplace(settings.ip, number);
        list.units.emplace(*mac, settings);
    }
    if (!headerSeen)
        problems.Add(0, "the file is empty; it needs the header mac,ip,mask,gateway,dns1,dns2");
    // One bad row refuses the whole list. A header without rows is no error and gives a list with
    // no units.
    if (problems.Any()) return std::nullopt;
    return list;
}

std::optional<Plan> LoadPlan(const fs::path& path, std::vector<std::string>& errors) {
    // The caller's vector may already hold messages, so success is judged by growth from this
    // size, not by emptiness.
    const std::size_t known = errors.size();
    Problems problems(path.string(), errors);
    std::string bytes;
    std::string why;
    if (!ReadFile(path, bytes, why)) {
        problems.Add(0, why);
        return std::nullopt;
    }
    Plan plan;
    plan.file = path;
    // Hash and parser work on the same bytes in memory, so the hash belongs to exactly the content
    // that was checked, even if the file changes meanwhile.
    plan.hash = Sha256Hex(bytes);
    if (plan.hash.empty()) problems.Add(0, "cannot work out the plan's SHA-256 on this system");
    try {
        const toml::table root = toml::parse(bytes, path.string());
        ReadPlan(root, plan, problems, errors);
    } catch (const toml::parse_error& error) {
        problems.Add(error.source().begin.line, std::string(error.description()));
    }
    if (errors.size() > known) return std::nullopt;
    return plan;
}

}  // namespace zelk::station
