// The plan and its units list: every bad input named with its file and line, good ones read whole.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "records/RecordSamples.h"
#include "station/Plan.h"
#include "station/Sha256.h"

namespace zelk::station {
namespace {

namespace fs = std::filesystem;

// Loads plans and unit lists from files written to a temporary folder and compares what comes
// back: the parsed result for good input, the first error message for bad. PlanFiles puts
// plan.toml and units.csv side by side, because a plan that lists "units.csv" finds it in its own
// folder. The plain tests read whole plans, SpreadsheetList holds many spellings of one list
// against one result, and BadPlan holds many refused inputs against their messages. The last two
// take their cases from tables, so a new case there needs no new test body. The loaders add
// messages to a vector the caller passes in and return a result that tests false on failure.
class PlanFiles {
  public:
    fs::path Dir() const { return folder_.Path(); }
    // Gives back the full path, ready for a loader. A second call with the same name replaces the
    // file.
    fs::path Write(const std::string& name, const std::string& text) const {
        // Binary mode keeps the bytes as given, so byte order marks, CRLF and the zero bytes of
        // the UTF-16 case reach the loader unchanged. The stream is a temporary: it is flushed and
        // closed at the end of this statement, before the path is returned and the file read.
        std::ofstream(Dir() / name, std::ios::binary) << text;
        return Dir() / name;
    }

  private:
    zelk::testing::TempFolder folder_;
};

// The two MACs are spelt differently on purpose, lower case with colons and upper case with
// dashes: both must come out as upper case with colons.
constexpr const char* kGoodCsv =
    "mac,ip,mask,gateway,dns1,dns2\n"
    "00:1a:2b:3c:4d:01,192.168.10.11,255.255.255.0,192.168.10.1,8.8.8.8,0.0.0.0\n"
    "00-1A-2B-3C-4D-02,192.168.10.12,255.255.255.0,192.168.10.1,8.8.8.8,0.0.0.0\n";

// Follows one plan of nearly every key through LoadPlan, including the list it names and the steps
// that "all" stands for.
TEST(Plan, ReadsTheWholeExamplePlan) {
    PlanFiles files;
    // The list has to be on disk before LoadPlan runs, as loading the plan reads it too; without
    // it the plan is refused with "no such file".
    files.Write("units.csv", kGoodCsv);
    const fs::path path = files.Write("plan.toml", R"(name = "QRT final test"
kind = "qrt"
side = "pdp"
retries = 1
steps = ["all", "mac", "set-ip", "get-ip"]
[expect]
model = "VRB-1150"
version = ["10AB0001", "10AB0002"]
bic = "DISABLE"
[addresses]
list = "units.csv"
)");
    std::vector<std::string> errors;
    const auto plan = LoadPlan(path, errors);
    // Stops the test here if there is no plan, since the lines below dereference it; the loader's
    // messages are printed to say why.
    ASSERT_TRUE(plan) << ::testing::PrintToString(errors);
    EXPECT_EQ(plan->name, "QRT final test");
    EXPECT_TRUE(plan->pdpSide);
    EXPECT_EQ(plan->retries, 1);
    std::vector<std::string> words;
    // Spells each step as its command word, with a star when it came from "all", so that order and
    // origin are compared in one go.
    for (const PlanStep& step : plan->steps)
        words.push_back(std::string(WordOf(step.command)) + (step.inTestAll ? "*" : ""));
    // The four words of the plan give seven steps: "all" opens in place into version, bic, xy and
    // led, and the other three follow unstarred in the plan's order.
    EXPECT_EQ(words, (std::vector<std::string>{"version*", "bic*", "xy*", "led*", "mac", "set-ip",
                                               "get-ip"}));
    EXPECT_EQ(plan->expect.versions, (std::vector<std::string>{"10AB0001", "10AB0002"}));
    // The addresses are a variant of a list or a pool; std::get throws if the plan was read as the
    // other kind, which fails the test.
    const auto& list = std::get<UnitList>(plan->addresses);
    EXPECT_EQ(list.fileName, "units.csv");
    ASSERT_EQ(list.units.size(), 2u);
    // This unit was written 00-1A-2B-3C-4D-02, so finding it under colons shows that the keys are
    // normalised.
    EXPECT_EQ(records::DottedQuad(list.units.at("00:1A:2B:3C:4D:02").ip), "192.168.10.12");
    // A SHA-256 digest has 32 bytes, hence 64 hex digits. Only the length is checked here; the
    // digest function has its own test below.
    EXPECT_EQ(plan->hash.size(), 64u);
}

TEST(Plan, ReadsAPoolWithItsSharedSettings) {
    PlanFiles files;
    const fs::path path = files.Write("plan.toml", R"(name = "p"
kind = "zelk"
steps = ["mac", "set-ip"]
[addresses]
pool = "10.0.0.5-10.0.0.9"
mask = "255.255.255.0"
gateway = "10.0.0.1"
)");
    std::vector<std::string> errors;
    const auto plan = LoadPlan(path, errors);
    ASSERT_TRUE(plan) << ::testing::PrintToString(errors);
    const auto& pool = std::get<records::AddressPool>(plan->addresses);
    EXPECT_EQ(records::DottedQuad(pool.first), "10.0.0.5");
    EXPECT_EQ(records::DottedQuad(pool.last), "10.0.0.9");
    EXPECT_EQ(records::DottedQuad(pool.gateway), "10.0.0.1");
    // The plan gives no dns2, and a setting left out reads as 0.0.0.0.
    EXPECT_EQ(records::DottedQuad(pool.dns2), "0.0.0.0");
}

// The mark stands directly before the first key, so reading the name back as "p" shows that it was
// not taken as part of that key.
TEST(Plan, APlanWithAByteOrderMarkAndCrlfLinesIsReadAsItsText) {
    PlanFiles files;
    // A \x escape takes in every hex digit after it. The text after \xBF may start with "n", but a
    // key starting with a to f or a digit would need the literal split there.
    const fs::path path = files.Write(
        "plan.toml",
        "\xEF\xBB\xBFname = \"p\"\r\nkind = \"zelk\"\r\nsteps = [\"mac\", \"set-ip\"]\r\n"
        "[addresses]\r\npool = \"10.0.0.5-10.0.0.9\"\r\nmask = \"255.255.255.0\"\r\n");
    std::vector<std::string> errors;
    const auto plan = LoadPlan(path, errors);
    ASSERT_TRUE(plan) << ::testing::PrintToString(errors);
    EXPECT_EQ(plan->name, "p");
    EXPECT_EQ(records::DottedQuad(std::get<records::AddressPool>(plan->addresses).last),
              "10.0.0.9");
}

// The same two units, saved as different spreadsheets and hands write them.
struct SpreadsheetCsv {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    std::string csv;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its output,
// instead of the bytes of the struct.
void PrintTo(const SpreadsheetCsv& input, std::ostream* out) {
    *out << input.name;
}

// Each case must describe the same two units with the same settings, since all are held against
// the one expected map. What may differ is the form: separator, quoting, column order, letter
// case, blanks, line ends and extra columns.
class SpreadsheetList : public ::testing::TestWithParam<SpreadsheetCsv> {};

TEST_P(SpreadsheetList, GivesEachUnitItsRow) {
    PlanFiles files;
    const fs::path path = files.Write("units.csv", GetParam().csv);
    std::vector<std::string> errors;
    const auto list = LoadUnitList(path, "units.csv", errors);
    ASSERT_TRUE(list) << ::testing::PrintToString(errors);
    // The five quads are in the order of the list's columns: ip, mask, gateway, dns1, dns2.
    records::NetworkSettings first{
        {192, 168, 10, 11}, {255, 255, 255, 0}, {192, 168, 10, 1}, {8, 8, 8, 8}, {0, 0, 0, 0}};
    // The two rows differ in their ip alone, so the second is a copy with that one field changed.
    records::NetworkSettings second = first;
    second.ip = {192, 168, 10, 12};
    // Comparing the whole map also catches a unit too many, such as one made from a row of
    // separators, and a MAC left in the spelling of its file.
    EXPECT_EQ(list->units, (std::map<std::string, records::NetworkSettings>{
                               {"00:1A:2B:3C:4D:01", first}, {"00:1A:2B:3C:4D:02", second}}));
}

// The header settles the separator, comma or semicolon, and where each column is. Empty lines and
// rows of separators alone give no unit, and serial or comment columns are passed over. In a
// quoted cell, separators and line breaks are text and a doubled quote stands for one. A row may
// leave off its last optional cell: in HeaderInAnyCaseAndOrderWithBlanks the header has eight
// columns and the last row seven cells, lacking just the comment. The last case also ends without
// a line break.
INSTANTIATE_TEST_SUITE_P(
    Plan, SpreadsheetList,
    ::testing::Values(
        SpreadsheetCsv{
            "CsvUtf8WithByteOrderMarkAndCrlf",
            "\xEF\xBB\xBFmac,ip,mask,gateway,dns1,dns2\r\n"
            "00:1A:2B:3C:4D:01,192.168.10.11,255.255.255.0,192.168.10.1,8.8.8.8,0.0.0.0\r\n"
            "00:1A:2B:3C:4D:02,192.168.10.12,255.255.255.0,192.168.10.1,8.8.8.8,0.0.0.0\r\n"},
        SpreadsheetCsv{"SemicolonsWithRowsOfSeparatorsOnly",
                       "\xEF\xBB\xBFmac;ip;mask;gateway;dns1;dns2;serial;comment\r\n"
                       ";;;;;;;\r\n"
                       "00:1A:2B:3C:4D:01;192.168.10.11;255.255.255.0;192.168.10.1;8.8.8.8;0.0.0.0;"
                       "S-0001;first\r\n"
                       "\r\n"
                       "00:1A:2B:3C:4D:02;192.168.10.12;255.255.255.0;192.168.10.1;8.8.8.8;0.0.0.0;"
                       "S-0002;\r\n"
                       ";;;;;;;\r\n;;;;;;;\r\n"},
        SpreadsheetCsv{"EveryCellQuoted",
                       "\"mac\",\"ip\",\"mask\",\"gateway\",\"dns1\",\"dns2\",\"comment\"\n"
                       "\"00:1A:2B:3C:4D:01\",\"192.168.10.11\",\"255.255.255.0\",\"192.168.10.1\","
                       "\"8.8.8.8\",\"0.0.0.0\",\"said \"\"fine\"\", then, later, \"\"ok\"\"\"\n"
                       "\"00:1A:2B:3C:4D:02\",\"192.168.10.12\",\"255.255.255.0\",\"192.168.10.1\","
                       "\"8.8.8.8\",\"0.0.0.0\",\"\"\n"},
        SpreadsheetCsv{"QuotedCellsWithSeparatorsAndLineBreaks",
                       "mac;ip;mask;gateway;dns1;dns2;\"note; or, remark\"\r\n"
                       "00:1A:2B:3C:4D:01;192.168.10.11;255.255.255.0;192.168.10.1;8.8.8.8;0.0.0.0;"
                       "\"scratched;\r\nrepaired, \"\"ok\"\"\"\r\n"
                       "00:1A:2B:3C:4D:02;\"192.168.10.12\";255.255.255.0;192.168.10.1;8.8.8.8;"
                       "0.0.0.0;\r\n"},
        SpreadsheetCsv{"HeaderInAnyCaseAndOrderWithBlanks",
                       " IP , Mac,Serial, MASK,Gateway ,DNS1,dns2 ,Comment\n"
                       "192.168.10.11, 00:1a:2b:3c:4d:01 ,1001,255.255.255.0,192.168.10.1,8.8.8.8,"
                       "0.0.0.0,\n"
                       "192.168.10.12,00:1A:2B:3C:4D:02,1002,255.255.255.0,192.168.10.1,8.8.8.8,"
                       "0.0.0.0\n"},
        SpreadsheetCsv{
            "MacsBareOrWithDashes",
            "mac,ip,mask,gateway,dns1,dns2\n"
            "001a2b3c4d01,192.168.10.11,255.255.255.0,192.168.10.1,8.8.8.8,0.0.0.0\n"
            "00-1A-2B-3C-4D-02,192.168.10.12,255.255.255.0,192.168.10.1,8.8.8.8,0.0.0.0"}),
    [](const ::testing::TestParamInfo<SpreadsheetCsv>& test) {
        // Gives names such as Plan/SpreadsheetList.GivesEachUnitItsRow/EveryCellQuoted in place of
        // a bare index, so one case can be picked with a filter.
        return std::string(test.param.name);
    });

TEST(Plan, AddressesThatAreHostsOfSmallSubnetsAreAccepted) {
    // A /31 (point to point) and a /32 have no network or broadcast address to keep free.
    PlanFiles files;
    files.Write("units.csv",
                "mac,ip,mask,gateway,dns1,dns2\n"
                "00:1A:2B:3C:4D:01,10.0.0.0,255.255.255.254,10.0.0.1,0.0.0.0,0.0.0.0\n"
                "00:1A:2B:3C:4D:02,10.0.1.255,255.255.255.255,0.0.0.0,0.0.0.0,0.0.0.0\n");
    const fs::path path =
        files.Write("plan.toml",
                    "name = \"p\"\nkind = \"qrt\"\nsteps = [\"mac\", \"set-ip\"]\n"
                    "[addresses]\nlist = \"units.csv\"\n");
    // The pool is the whole /31, both of its addresses, so neither end may be counted as network
    // or broadcast.
    const fs::path pool =
        files.Write("pool.toml",
                    "name = \"p\"\nkind = \"qrt\"\nsteps = [\"mac\", \"set-ip\"]\n"
                    "[addresses]\npool = \"10.0.0.0-10.0.0.1\"\n"
                    "mask = \"255.255.255.254\"\n");
    // Shared by both loads, so the comparison at the end covers them together, including a message
    // added by a load that still returned a plan.
    std::vector<std::string> errors;
    EXPECT_TRUE(LoadPlan(path, errors));
    EXPECT_TRUE(LoadPlan(pool, errors));
    EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST(Plan, HashIsTheSha256OfTheFileBytes) {
    // The expected value is the well-known digest of the three bytes "abc"; comparing text also
    // fixes the hex digits as lower case.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// One refused input. The line in the expected message is counted in the file as written, so a line
// added to a case's text, or to the shared pieces below, moves it.
struct BadInput {
    const char* name;
    // The whole text of plan.toml, mostly kHead with lines added or kListPlan.
    std::string plan;
    std::string csv;       // units.csv beside the plan; none when empty
    std::string expected;  // the message, after "DIR/"
};

// Keeps whole plans and lists out of the test output; the name is enough to find the case.
void PrintTo(const BadInput& input, std::ostream* out) {
    *out << input.name;
}

class BadPlan : public ::testing::TestWithParam<BadInput> {};

// Compares the first message alone: a loader may report more, but the one expected has to come
// first.
TEST_P(BadPlan, IsRefusedNamingFileLineAndWhat) {
    const BadInput& input = GetParam();
    PlanFiles files;
    // With no csv the file is not created at all, which is what MissingCsv relies on; an existing
    // but empty list cannot be written as a case here.
    if (!input.csv.empty()) files.Write("units.csv", input.csv);
    const fs::path path = files.Write("plan.toml", input.plan);
    std::vector<std::string> errors;
    EXPECT_FALSE(LoadPlan(path, errors));
    // Has to stop the test, as front() on an empty vector is undefined.
    ASSERT_FALSE(errors.empty());
    // The path operator only puts the folder and a slash before the message, giving
    // "DIR/plan.toml:4: ...". This holds as long as no expected message starts with a slash, which
    // would replace the folder.
    EXPECT_EQ(errors.front(), (files.Dir() / input.expected).string())
        << ::testing::PrintToString(errors);
}

const std::string kHead = "name = \"p\"\nkind = \"qrt\"\n";
// A plan with nothing wrong in itself, so that the first error comes from the list beside it. It
// is built from kHead when the program starts and so must stay below it: globals of one file are
// initialised in order.
const std::string kListPlan =
    kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\nlist = \"units.csv\"\n";
const std::string kCsvHeader = "mac,ip,mask,gateway,dns1,dns2\n";

INSTANTIATE_TEST_SUITE_P(
    Plan, BadPlan,
    ::testing::Values(
        BadInput{"UnknownKey", kHead + "steps = [\"version\"]\ncolour = \"red\"\n", "",
                 "plan.toml:4: unknown key \"colour\""},
        BadInput{"UnknownExpectKey", kHead + "steps = [\"version\"]\n[expect]\nmodle = \"x\"\n", "",
                 "plan.toml:5: unknown key \"modle\" in [expect]"},
        BadInput{
            "MacPrefixNotAPrefix",
            kHead + "steps = [\"version\"]\n[expect]\nmac_prefix = [\"00-1a-2b\", \"00:1G\"]\n", "",
            "plan.toml:5: expect.mac_prefix \"00:1G\" must be one to five octets of a MAC, as "
            "\"00:1A:2B\""},
        BadInput{"UnknownStep", kHead + "steps = [\"version\", \"frobnicate\"]\n", "",
                 "plan.toml:3: unknown step \"frobnicate\""},
        BadInput{"ListIsNoStep", kHead + "steps = [\"list\"]\n", "",
                 "plan.toml:3: unknown step \"list\""},
        BadInput{"UnknownKind", "name = \"p\"\nkind = \"vrb\"\nsteps = [\"version\"]\n", "",
                 "plan.toml:2: kind must be \"qrt\" or \"zelk\", not \"vrb\""},
        BadInput{"WrongType", kHead + "retries = \"one\"\nsteps = [\"version\"]\n", "",
                 "plan.toml:3: retries must be a whole number"},
        BadInput{"StepNotAWord", kHead + "steps = [\"version\", 7]\n", "",
                 "plan.toml:3: steps must be a list of command words"},
        BadInput{"QrtOnlyStepInZelkPlan",
                 "name = \"p\"\nkind = \"zelk\"\nsteps = [\"version\", \"led\"]\n", "",
                 "plan.toml:3: step \"led\" is for a QRT module only; this plan is for zelk"},
        BadInput{"AllInZelkPlan", "name = \"p\"\nkind = \"zelk\"\nsteps = [\"all\"]\n", "",
                 "plan.toml:3: step \"all\" is for a QRT module only; this plan is for zelk"},
        BadInput{"PdpSideOfZelk",
                 "name = \"p\"\nkind = \"zelk\"\nside = \"pdp\"\nsteps = [\"version\"]\n", "",
                 "plan.toml:3: side \"pdp\" is for a QRT module only; this plan is for zelk"},
        BadInput{"SetIpWithoutMac",
                 kHead + "steps = [\"set-ip\", \"mac\"]\n[addresses]\nlist = \"units.csv\"\n",
                 kCsvHeader,
                 "plan.toml:3: set-ip needs \"mac\" earlier in the steps: the MAC is the unit's "
                 "identity"},
        BadInput{"SetIpWithoutAddresses", kHead + "steps = [\"mac\", \"set-ip\"]\n", "",
                 "plan.toml:3: set-ip needs an [addresses] table with a list or a pool"},
        BadInput{"NotToml", kHead + "steps = [\"version\"\n", "",
                 "plan.toml:3: Error while parsing array: encountered end-of-file"},
        BadInput{"BadOctetInPool",
                 kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\npool = "
                         "\"10.0.0.1-10.0.0.300\"\nmask = \"255.255.255.0\"\n",
                 "",
                 "plan.toml:5: addresses.pool \"10.0.0.300\": octet 4 '300' is not a number from 0 "
                 "to 255"},
        BadInput{"BadOctetInGateway",
                 kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\npool = "
                         "\"10.0.0.1-10.0.0.9\"\nmask = \"255.255.255.0\"\ngateway = \"10.0.0\"\n",
                 "",
                 "plan.toml:7: addresses.gateway \"10.0.0\": four octets are needed, separated by "
                 "points"},
        BadInput{"PoolOutOfOrder",
                 kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\npool = "
                         "\"10.0.0.9-10.0.0.1\"\nmask = \"255.255.255.0\"\n",
                 "",
                 "plan.toml:5: addresses.pool \"10.0.0.9-10.0.0.1\": its ends are out of order"},
        BadInput{"PoolAcrossSubnets",
                 kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\npool = "
                         "\"10.0.0.200-10.0.1.10\"\nmask = \"255.255.255.0\"\n",
                 "",
                 "plan.toml:5: addresses.pool \"10.0.0.200-10.0.1.10\" is not in one subnet of "
                 "mask 255.255.255.0"},
        BadInput{
            "PoolWithoutMask",
            kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\npool = \"10.0.0.1-10.0.0.9\"\n",
            "", "plan.toml:5: addresses.pool needs a mask beside it"},
        BadInput{"ListAndPool",
                 kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\npool = "
                         "\"10.0.0.1-10.0.0.9\"\nlist = \"units.csv\"\n",
                 kCsvHeader, "plan.toml:4: [addresses] needs one of list or pool"},
        BadInput{"MissingCsv", kListPlan, "", "units.csv: no such file"},
        BadInput{"CsvWithoutHeader", kListPlan,
                 "00:1A:2B:3C:4D:01,10.0.0.1,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n",
                 "units.csv:1: the first line must be the header mac,ip,mask,gateway,dns1,dns2 "
                 "(columns in any order); with ',' as its separator it has no mac, ip, mask, "
                 "gateway, dns1, dns2"},
        BadInput{"CsvShortRow", kListPlan,
                 kCsvHeader + "00:1A:2B:3C:4D:01,10.0.0.1,255.255.255.0\n",
                 "units.csv:2: a row has 3 cells separated by ',' where the header has 6"},
        BadInput{
            "CsvBadMac", kListPlan,
            kCsvHeader + "00:1A:2B:3C:4D,10.0.0.1,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n",
            "units.csv:2: mac \"00:1A:2B:3C:4D\" is not a MAC as on a label (00:1A:2B:3C:4D:FF) "
            "or 12 hex digits"},
        BadInput{
            "CsvBadOctet", kListPlan,
            kCsvHeader + "00:1A:2B:3C:4D:01,10.0.0.1,255.255.256.0,10.0.0.254,0.0.0.0,0.0.0.0\n",
            "units.csv:2: mask \"255.255.256.0\": octet 3 '256' is not a number from 0 to 255"},
        BadInput{"CsvDuplicateMac", kListPlan,
                 kCsvHeader +
                     "00:1A:2B:3C:4D:01,10.0.0.1,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n"
                     "00:1a:2b:3c:4d:01,10.0.0.2,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n",
                 "units.csv:3: duplicate MAC 00:1A:2B:3C:4D:01 (also on line 2)"},
        BadInput{"CsvDuplicateAddress", kListPlan,
                 kCsvHeader +
                     "00:1A:2B:3C:4D:01,10.0.0.1,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n"
                     "00:1A:2B:3C:4D:02,10.0.0.1,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n",
                 "units.csv:3: duplicate address 10.0.0.1 (also on line 2)"},
        BadInput{"SemicolonListWithAShortRow", kListPlan,
                 "mac;ip;mask;gateway;dns1;dns2\r\n"
                 "00:1A:2B:3C:4D:01;10.0.0.1;255.255.255.0;10.0.0.254;0.0.0.0;0.0.0.0\r\n"
                 "00:1A:2B:3C:4D:02,10.0.0.2,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\r\n",
                 "units.csv:3: a row has 1 cell separated by ';' where the header has 6"},
        BadInput{"HeaderMissingAColumn", kListPlan,
                 "\xEF\xBB\xBFMAC;IP;Mask;Gateway;DNS 1;DNS2\r\n",
                 "units.csv:1: the first line must be the header mac,ip,mask,gateway,dns1,dns2 "
                 "(columns in any order); with ';' as its separator it has no dns1"},
        BadInput{"HeaderNamingAColumnTwice", kListPlan, "mac,ip,mask,gateway,dns1,dns2,IP\n",
                 "units.csv:1: the header names the column ip twice"},
        BadInput{"LineCountedAcrossALineBreakInAQuotedCell", kListPlan,
                 "mac,ip,mask,gateway,dns1,dns2,comment\n"
                 "00:1A:2B:3C:4D:01,10.0.0.1,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0,\"two\n"
                 "lines\"\n"
                 "00:1A:2B:3C:4D:02,10.0.0.2,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.256,\n",
                 "units.csv:4: dns2 \"0.0.0.256\": octet 4 '256' is not a number from 0 to 255"},
        BadInput{"QuotedCellNeverClosed", kListPlan,
                 kCsvHeader +
                     "00:1A:2B:3C:4D:01,\"10.0.0.1,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n"
                     "00:1A:2B:3C:4D:02,10.0.0.2,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n",
                 "units.csv:2: a quoted cell is never closed"},
        BadInput{"TextAfterAClosingQuote", kListPlan,
                 kCsvHeader +
                     "00:1A:2B:3C:4D:01,\"10.0.0.1\"0,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n",
                 "units.csv:2: text after the closing quote of a quoted cell"},
        BadInput{"Utf16List", kListPlan, std::string("\xFF\xFEm\0a\0c\0", 8),
                 "units.csv: the file is UTF-16; save it as CSV in UTF-8"},
        BadInput{"ListMaskNotANetworkMask", kListPlan,
                 kCsvHeader + "00:1A:2B:3C:4D:01,10.0.0.1,255.0.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n",
                 "units.csv:2: mask 255.0.255.0 is not a network mask"},
        BadInput{"ListRowGivenItsOwnGateway", kListPlan,
                 kCsvHeader + "00:1A:2B:3C:4D:01,10.0.0.1,255.255.255.0,10.0.0.1,0.0.0.0,0.0.0.0\n",
                 "units.csv:2: ip 10.0.0.1 is the row's own gateway"},
        BadInput{
            "ListRowGivenItsOwnDns", kListPlan,
            kCsvHeader + "00:1A:2B:3C:4D:01,10.0.0.1,255.255.255.0,10.0.0.254,8.8.8.8,10.0.0.1\n",
            "units.csv:2: ip 10.0.0.1 is the row's own dns2"},
        BadInput{"ListRowGivenAnotherRowsGateway", kListPlan,
                 kCsvHeader +
                     "00:1A:2B:3C:4D:01,10.0.0.1,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n"
                     "00:1A:2B:3C:4D:02,10.0.0.254,255.255.255.0,10.0.0.1,0.0.0.0,0.0.0.0\n",
                 "units.csv:2: ip 10.0.0.1 is the gateway of the row on line 3"},
        BadInput{
            "ListRowGivenTheNetworkAddress", kListPlan,
            kCsvHeader + "00:1A:2B:3C:4D:01,10.0.0.0,255.255.255.0,10.0.0.254,0.0.0.0,0.0.0.0\n",
            "units.csv:2: ip 10.0.0.0 is the network address of its mask 255.255.255.0"},
        BadInput{
            "ListRowGivenTheBroadcastAddress", kListPlan,
            kCsvHeader + "00:1A:2B:3C:4D:01,10.0.0.63,255.255.255.192,10.0.0.1,0.0.0.0,0.0.0.0\n",
            "units.csv:2: ip 10.0.0.63 is the broadcast address of its mask 255.255.255.192"},
        BadInput{
            "PoolHoldingItsGateway",
            kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\npool = "
                    "\"10.0.0.1-10.0.0.9\"\nmask = \"255.255.255.0\"\ngateway = \"10.0.0.1\"\n",
            "", "plan.toml:5: addresses.pool \"10.0.0.1-10.0.0.9\" holds the gateway 10.0.0.1"},
        BadInput{"PoolHoldingADnsServer",
                 kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\npool = "
                         "\"10.0.0.1-10.0.0.9\"\nmask = \"255.255.255.0\"\ngateway = "
                         "\"10.0.0.254\"\ndns1 = \"8.8.8.8\"\ndns2 = \"10.0.0.5\"\n",
                 "", "plan.toml:5: addresses.pool \"10.0.0.1-10.0.0.9\" holds dns2 10.0.0.5"},
        BadInput{"PoolHoldingTheNetworkAddress",
                 kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\npool = "
                         "\"10.0.0.0-10.0.0.9\"\nmask = \"255.255.255.0\"\n",
                 "",
                 "plan.toml:5: addresses.pool \"10.0.0.0-10.0.0.9\" holds the network address "
                 "10.0.0.0 of its mask 255.255.255.0"},
        BadInput{"PoolHoldingTheBroadcastAddress",
                 kHead + "steps = [\"mac\", \"set-ip\"]\n[addresses]\npool = "
                         "\"10.0.0.200-10.0.0.255\"\nmask = \"255.255.255.0\"\n",
                 "",
                 "plan.toml:5: addresses.pool \"10.0.0.200-10.0.0.255\" holds the broadcast "
                 "address 10.0.0.255 of its mask 255.255.255.0"}),
    [](const ::testing::TestParamInfo<BadInput>& test) { return std::string(test.param.name); });

// The plan itself is missing here, so the message has the path as it was passed and no line
// number. The whole vector is compared: one message and nothing after it.
TEST(Plan, AFileThatCannotBeReadIsNamed) {
    std::vector<std::string> errors;
    EXPECT_FALSE(LoadPlan("/nonexistent/plan.toml", errors));
    EXPECT_EQ(errors, std::vector<std::string>{"/nonexistent/plan.toml: no such file"});
}

}  // namespace
}  // namespace zelk::station
