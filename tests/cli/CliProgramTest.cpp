// zelk-qrt-cli end to end: the real program as a child process against the simulated module on a
// real pseudo-terminal, its JSON lines read by a JSON parser.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "CliTestSupport.h"

namespace zelk::cli::test {
namespace {

namespace fs = std::filesystem;

// The worked example of the set command: 192.168.0.100, 255.255.255.0, 192.168.0.1 twice, 0.0.0.0.
const std::vector<std::string> kSetIpWords{"set-ip",      "192.168.0.100", "255.255.255.0",
                                           "192.168.0.1", "192.168.0.1",   "0.0.0.0"};

// The module's factory network values, as get-ip reports them.
const Json kFactoryNetwork = {{"ip", "192.168.0.100"},
                              {"mask", "255.255.255.0"},
                              {"gateway", "192.168.0.1"},
                              {"dns1", "192.168.0.1"},
                              {"dns2", "0.0.0.0"}};

// One row of the command table. `pcFrame` is the Tx text expected on the PC side and `pdpFrame`
// the one on the PDP side. In both, the byte before the closing 03 is the XOR of the bytes in
// front of it: 02 ^ A0 ^ 00 = A2. The PDP frame swaps the two halves of the command byte, A0
// becoming 0A, so its check changes too: 02 ^ 0A ^ 00 = 08.
struct CommandRow {
    std::string command;
    std::string pcFrame, pdpFrame;
    std::string status;
    Json fields;
};

// Every command with the frames of the command catalogue, its success text and what it decodes
// from the simulator's healthy replies.
const std::vector<CommandRow> kCommands{
    {"version",
     "02 A0 00 A2 03",
     "02 0A 00 08 03",
     "CHECK THE VERSION...",
     {{"model", "VRB-1150"}, {"version", "10AB0001"}}},
    {"led", "02 B0 00 B2 03", "02 0B 00 09 03", "END OF LED-TEST...", Json::object()},
    {"bic", "02 C0 00 C2 03", "02 0C 00 0E 03", "CHECK THE BIC MODE...", {{"bic", "ENABLE"}}},
    {"xy", "02 D0 00 D2 03", "02 0D 00 0F 03", "CHECK THE X BY Y...", {{"xy", "4 by 2"}}},
    {"get-ip", "02 E0 01 00 E3 03", "02 0E 01 00 0D 03", "GET THE TCP/IP INFORMATION VALUES(IP)...",
     kFactoryNetwork},
    {"set-ip", "02 E0 16 01 C0 A8 00 64 FF FF FF 00 C0 A8 00 01 C0 A8 00 01 00 00 00 00 00 06 03",
     "02 0E 16 01 C0 A8 00 64 FF FF FF 00 C0 A8 00 01 C0 A8 00 01 00 00 00 00 00 E8 03",
     "SET THE TCP/IP INFORMATION VALUES(IP)...", Json::object()},
    {"default-ip", "02 E3 00 E1 03", "02 3E 00 3C 03",
     "SET THE TCP/IP INFORMATION DEFAULT VALUES(IP)...", Json::object()},
    {"mac",
     "02 E2 00 E0 03",
     "02 2E 00 2C 03",
     "GET THE TCP/IP INFORMATION VALUES(MAC)...",
     {{"mac", "00:1A:2B:3C:4D:5E"}}},
    {"end", "02 F0 00 F2 03", "02 0F 00 0D 03", "END OF THE TEST...", Json::object()},
};

// Joins word lists into one argument list in the order given, so that a test can put its options
// in front of words computed from the table. An empty part adds nothing.
std::vector<std::string> Args(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> args;
    for (const auto& part : parts) args.insert(args.end(), part.begin(), part.end());
    return args;
}

// The command words of `rows`, set-ip with its addresses.
std::vector<std::string> Words(const std::vector<CommandRow>& rows) {
    std::vector<std::string> words;
    for (const CommandRow& row : rows) {
        // kSetIpWords already starts with the command name, so the name must not be pushed as
        // well. The nine rows of kCommands thus become 8 + 6 = 14 words on the command line.
        if (row.command == "set-ip")
            words.insert(words.end(), kSetIpWords.begin(), kSetIpWords.end());
        else
            words.push_back(row.command);
    }
    return words;
}

// Sends the whole table in one run for each side and expects one JSON line per command, in
// command-line order. `--yes` has to be there because default-ip and end are refused without it.
// The simulated module is created inside the loop, so the PDP round does not inherit what set-ip
// and default-ip did in the PC round.
TEST(CliProgram, EveryCommandOnBothSidesOfAQrtModule) {
    for (const std::string side : {"pc", "pdp"}) {
        SCOPED_TRACE(side);
        SimulatedPort port;
        const CliRun run =
            RunCli(Args({{"--port", "COM03", "--qrt", "--side", side, "--yes", "--json"},
                         Words(kCommands)}),
                   port.ports);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<Json> lines = run.JsonLines();
        // The count must be asserted, not just expected: the loop below indexes `lines` by the
        // rows of kCommands.
        ASSERT_EQ(lines.size(), kCommands.size()) << run.out;
        for (std::size_t i = 0; i < kCommands.size(); ++i) {
            const CommandRow& row = kCommands[i];
            const Json& line = lines[i];
            SCOPED_TRACE(row.command);
            EXPECT_EQ(line["command"], row.command);
            EXPECT_EQ(line["chain"], nullptr);
            EXPECT_EQ(line["port"], "COM03");
            // The port is reported under its two-digit name COM03, while the device is the path of
            // the link, whose file name is COM3. The link is not resolved to the pseudo-terminal
            // behind it.
            EXPECT_EQ(line["device"], (port.ports / "COM3").string());
            EXPECT_EQ(line["side"], side);
            EXPECT_EQ(line["tx"], side == "pc" ? row.pcFrame : row.pdpFrame);
            EXPECT_TRUE(line["rx"].is_string());
            // `dropped` lists late replies to other commands that were passed over. A healthy
            // module gives none, and the key then holds an empty array, not null.
            EXPECT_EQ(line["dropped"], Json::array());
            EXPECT_EQ(line["result"], "ok");
            EXPECT_EQ(line["status"], row.status);
            // Success has a status text but no dialog, and a missing dialog is reported as null.
            EXPECT_EQ(line["dialog"], nullptr);
            EXPECT_EQ(line["fields"], row.fields);
            EXPECT_GE(line["ms"].get<double>(), 0.0);
        }
    }
}

// Runs the table without the three QRT tests against a module of the Zelk kind, which leaves six
// commands. Neither `--qrt` nor `--side` is given, so this also pins the default side, pc.
TEST(CliProgram, ZelkModuleAnswersItsCommandsAndRefusesTheQrtTests) {
    sim::SimulatorSettings zelk = SimulatedPort::QuickModule();
    zelk.kind = sim::ModuleKind::Zelk;
    SimulatedPort port(zelk);
    std::vector<CommandRow> zelkCommands;
    for (const CommandRow& row : kCommands) {
        // led, bic and xy are the commands the tool itself rejects without `--qrt`. If one stayed
        // in the list, the run would end as a usage error before anything was sent.
        if (row.command != "led" && row.command != "bic" && row.command != "xy")
            zelkCommands.push_back(row);
    }
    const CliRun run =
        RunCli(Args({{"--port", "COM03", "--yes", "--json"}, Words(zelkCommands)}), port.ports);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), zelkCommands.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["tx"], zelkCommands[i].pcFrame);
        EXPECT_EQ(lines[i]["side"], "pc");
        EXPECT_EQ(lines[i]["result"], "ok");
        EXPECT_EQ(lines[i]["fields"], zelkCommands[i].fields);
    }

    // Told it is a QRT, the tool sends the QRT test; a ZELK refuses it.
    const CliRun qrtTest = RunCli({"--port", "COM03", "--qrt", "--json", "bic"}, port.ports);
    EXPECT_EQ(qrtTest.status, 1);
    const Json refused = qrtTest.JsonLines().at(0);
    EXPECT_EQ(refused["result"], "refused");
    // The refusal is a complete frame with command byte 15, no data and a correct check, 02 ^ 15 ^
    // 00 = 17. It is therefore logged as a reply and reported as refused, not as malformed or
    // timed out.
    EXPECT_EQ(refused["rx"], "02 15 00 17 03");
    EXPECT_EQ(refused["status"], "INVALID COMAND...");
    EXPECT_EQ(refused["dialog"], "Check the 'From PC' or 'To PDP',if this module is QRT...");
}

// `all` is one word that runs four commands, each reported as a line of its own with `chain` set
// to "all". The frames and fields must equal those of the single commands, so the expectations are
// taken from kCommands.
TEST(CliProgram, TestAllReportsEachStageWithItsOwnTexts) {
    SimulatedPort port;
    const CliRun healthy = RunCli({"--port", "COM03", "--qrt", "--json", "all"}, port.ports);
    EXPECT_EQ(healthy.status, 0);
    const std::vector<Json> stages = healthy.JsonLines();
    ASSERT_EQ(stages.size(), 4U);
    // The order in which the chain runs, which differs from the order of kCommands: led comes last
    // here but second there. Every name has to exist in kCommands, because the result of the
    // search below is dereferenced directly.
    const std::vector<std::string> order{"version", "bic", "xy", "led"};
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const CommandRow& row =
            *std::find_if(kCommands.begin(), kCommands.end(),
                          [&](const CommandRow& r) { return r.command == order[i]; });
        EXPECT_EQ(stages[i]["command"], order[i]);
        EXPECT_EQ(stages[i]["chain"], "all");
        EXPECT_EQ(stages[i]["tx"], row.pcFrame);
        EXPECT_EQ(stages[i]["fields"], row.fields);
    }

    // Refused throughout: the first stage speaks of the QRT module, the others of the side only;
    // the chain never stops early.
    port.Fault("refuse");
    const CliRun refused = RunCli({"--port", "COM03", "--qrt", "all"}, port.ports);
    EXPECT_EQ(refused.status, 1);
    // The whole text is compared, so the blank after the last byte of each Tx and Rx frame and the
    // empty line after each stage are part of the format. Only the first dialog mentions the QRT
    // module.
    EXPECT_EQ(refused.out,
              "all: version\n"
              "  Tx: Version Check Command >> 02 A0 00 A2 03 \n"
              "  Rx: 02 15 00 17 03 \n"
              "  Status: INVALID COMAND...\n"
              "  Dialog: Check the 'From PC' or 'To PDP',if this module is QRT...\n\n"
              "all: bic\n"
              "  Tx: BIC mode Check Command >> 02 C0 00 C2 03 \n"
              "  Rx: 02 15 00 17 03 \n"
              "  Status: INVALID COMAND...\n"
              "  Dialog: Check the 'From PC' or 'To PDP'...\n\n"
              "all: xy\n"
              "  Tx: X by Y Check Command >> 02 D0 00 D2 03 \n"
              "  Rx: 02 15 00 17 03 \n"
              "  Status: INVALID COMAND...\n"
              "  Dialog: Check the 'From PC' or 'To PDP'...\n\n"
              "all: led\n"
              "  Tx: LED test Command >> 02 B0 00 B2 03 \n"
              "  Rx: 02 15 00 17 03 \n"
              "  Status: INVALID COMAND...\n"
              "  Dialog: Check the 'From PC' or 'To PDP'...\n\n");
}

TEST(CliProgram, TextShowsTheLogsTheResultPanelAndTheOutcome) {
    SimulatedPort port;
    const CliRun run = RunCli({"--port", "COM03", "version", "get-ip", "mac"}, port.ports);
    EXPECT_EQ(run.status, 0);
    // The decoded lines can be checked against the Rx frames above them. The version data 01 00 0A
    // 0B 00 00 00 01 gives one hex digit per byte, hence 10AB0001. The get-ip reply has length 14
    // hex, 20 bytes, which is five addresses of four bytes; C0 A8 00 64 reads 192.168.0.100.
    EXPECT_EQ(run.out,
              "version\n"
              "  Tx: Version Check Command >> 02 A0 00 A2 03 \n"
              "  Rx: 02 A0 09 01 00 0A 0B 00 00 00 01 02 A8 03 \n"
              "  * VRB-1150\n"
              "  * VERSION: 10AB0001\n"
              "  Status: CHECK THE VERSION...\n\n"
              "get-ip\n"
              "  Tx: Ethernet Setting(Get) >> 02 E0 01 00 E3 03 \n"
              "  Rx: 02 E0 14 C0 A8 00 64 FF FF FF 00 C0 A8 00 01 C0 A8 00 01 00 00 00 00 05 03 \n"
              "  * Get Network Configuration\n"
              "  IP Address:  192.168.0.100\n"
              "  SubNet Mask: 255.255.255.0\n"
              "  Gate Way:    192.168.0.1\n"
              "  DNS Server0: 192.168.0.1\n"
              "  DNS Server1: 0.0.0.0\n"
              "  Status: GET THE TCP/IP INFORMATION VALUES(IP)...\n\n"
              "mac\n"
              "  Tx: MAC Address(Get) >> 02 E2 00 E0 03 \n"
              "  Rx: 02 E2 06 00 1A 2B 3C 4D 5E F8 03 \n"
              "  * Get MAC Address\n"
              "  MAC Address: 00:1A:2B:3C:4D:5E\n"
              "  Status: GET THE TCP/IP INFORMATION VALUES(MAC)...\n\n");
    EXPECT_EQ(run.err, "");
}

TEST(CliProgram, SetIpChangesWhatTheModuleHolds) {
    SimulatedPort port;
    const CliRun run = RunCli({"--port", "COM03", "--json", "set-ip", "10.0.0.2", "255.0.0.0",
                               "10.0.0.1", "8.8.8.8", "008.8.4.4", "get-ip"},
                              port.ports);
    EXPECT_EQ(run.status, 0);
    const std::vector<Json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1]["fields"], Json({{"ip", "10.0.0.2"},
                                        {"mask", "255.0.0.0"},
                                        {"gateway", "10.0.0.1"},
                                        {"dns1", "8.8.8.8"},
                                        {"dns2", "8.8.4.4"}}));
}

// One module fault with the outcome expected from a single command. The command varies from row to
// row, so the outcomes are not tied to the version check alone.
struct FaultRow {
    std::string fault;
    std::string command;
    std::string result;
    std::string status;
    Json dialog;  // null: none
    bool rx;      // a complete reply frame was logged
};

// Shared by the three timeout rows below: no reply, a reply cut short and a reply that comes too
// late look the same to the user.
const char* const kTimeoutDialog = "Check the 'Cable connection' or 'TEST-Mode'...";

// Maps each fault to its result, texts and exit status. An incomplete reply ("cut 4") counts as a
// timeout with no Rx frame, whereas a complete frame with a wrong check or too little data is
// logged and then judged. The last three rows are disturbances the tool must tolerate: stray bytes
// around the reply, or a reply delayed by 200, still end in "ok". Texts are compared character for
// character.
TEST(CliProgram, EachFaultOfTheModuleGivesItsResultTextsAndExitStatus) {
    const std::vector<FaultRow> rows{
        {"silent", "version", "timeout", "TIMED OUT...", kTimeoutDialog, false},
        {"cut 4", "version", "timeout", "TIMED OUT...", kTimeoutDialog, false},
        {"delay 1500", "mac", "timeout", "TIMED OUT...", kTimeoutDialog, false},
        {"refuse", "get-ip", "refused", "INVALID COMAND...",
         "Check the 'From PC' or 'To PDP',if this module is QRT...", true},
        {"check-error", "mac", "checksum-error", "CHECK-SUM ERROR...", "Retry again...", true},
        {"bad-check", "xy", "checksum-error", "CHECK-SUM ERROR...", "Retry again...", true},
        {"short", "version", "malformed", "ERROR...", "Unkonwn Error...", true},
        {"hangup", "version", "port-error", "ERROR...", "Unkonwn Error...", false},
        {"garbage FF00", "version", "ok", "CHECK THE VERSION...", nullptr, true},
        {"trailing 7703", "bic", "ok", "CHECK THE BIC MODE...", nullptr, true},
        {"delay 200", "xy", "ok", "CHECK THE X BY Y...", nullptr, true},
    };
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.fault);
        // Each row gets a new module and port, so a fault, above all the hangup that takes the
        // line away, cannot reach the next row.
        SimulatedPort port;
        port.Fault(row.fault);
        const CliRun run = RunCli({"--port", "COM03", "--qrt", "--json", row.command}, port.ports);
        // The exit status follows the result: 0 for "ok" and 1 for any other outcome of a command
        // that could be tried. Statuses 2, 3 and 4 belong to usage errors, ports that cannot be
        // opened and lost reports.
        EXPECT_EQ(run.status, row.result == "ok" ? 0 : 1) << run.err;
        const std::vector<Json> lines = run.JsonLines();
        ASSERT_EQ(lines.size(), 1U) << run.out;
        EXPECT_EQ(lines[0]["command"], row.command);
        EXPECT_EQ(lines[0]["result"], row.result);
        EXPECT_EQ(lines[0]["status"], row.status);
        EXPECT_EQ(lines[0]["dialog"], row.dialog);
        EXPECT_EQ(lines[0]["rx"].is_string(), row.rx);
        EXPECT_TRUE(lines[0]["tx"].is_string());
    }
}

// The version check answered just after its time-out: the reply reaches the tool while it waits
// for the MAC address, which must neither take it as its own nor decode it.
TEST(CliProgram, ALateReplyIsPassedOverByTheNextCommand) {
    const std::string version = "02 A0 09 01 00 0A 0B 00 00 00 01 02 A8 03";
    const std::string mac = "02 E2 06 00 1A 2B 3C 4D 5E F8 03";
    SimulatedPort port;
    // Only the first reply is held back. The version check gives up before it arrives, the MAC
    // command goes out, and then the version reply comes in ahead of the MAC reply. With a lasting
    // fault the MAC command would time out as well.
    port.FaultOnce("delay 1300");
    const CliRun run = RunCli({"--port", "COM03", "--json", "version", "mac"}, port.ports);
    // The MAC address is read correctly, yet the run still fails because the version check did.
    EXPECT_EQ(run.status, 1);
    const std::vector<Json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 2U) << run.out;
    EXPECT_EQ(lines[0]["result"], "timeout");
    EXPECT_EQ(lines[0]["rx"], nullptr);
    // The late frame is charged to the command that was waiting when it came in, so the version
    // line shows neither an Rx frame nor a dropped one.
    EXPECT_EQ(lines[0]["dropped"], Json::array());
    EXPECT_EQ(lines[1]["result"], "ok");
    EXPECT_EQ(lines[1]["rx"], mac);
    EXPECT_EQ(lines[1]["dropped"], Json::array({version}));
    EXPECT_EQ(lines[1]["fields"], Json({{"mac", "00:1A:2B:3C:4D:5E"}}));

    // As text, both frames are shown as the Rx log shows them, the passed-over one marked.
    port.FaultOnce("delay 1300");
    const CliRun text = RunCli({"--port", "COM03", "version", "mac"}, port.ports);
    // The passed-over frame stands above the accepted one because the frames are shown in order of
    // arrival. The result panel below holds only the MAC address, so nothing of the version reply
    // was decoded.
    EXPECT_NE(text.out.find("mac\n"
                            "  Tx: MAC Address(Get) >> 02 E2 00 E0 03 \n"
                            "  Rx: " +
                            version +
                            " (passed over: the late reply of another command)\n"
                            "  Rx: " +
                            mac +
                            " \n"
                            "  * Get MAC Address\n"
                            "  MAC Address: 00:1A:2B:3C:4D:5E\n"),
              std::string::npos)
        << text.out;
}

// A report that does not reach standard output is a failure of its own, said on standard error,
// and nothing more is sent once it is lost: a script must never record a PASS it did not read.
TEST(CliProgram, AReportThatCannotBeWrittenFailsTheRun) {
    SimulatedPort port;
    // Every write to /dev/full fails with "no space left on device", which makes it a standard
    // output that opens normally but takes nothing.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::vector<std::vector<std::string>> rows{
        {"--port", "COM03", "--json", "version", "mac"},
        {"--port", "COM03", "version", "mac"},
        {"--port", "COM03", "--json", "--repeat", "3", "version", "mac"},
        {"list"},
        {"list", "--json"},
        {"--version"},
    };
    for (const std::vector<std::string>& args : rows) {
        SCOPED_TRACE(args.back());
        // One module serves all the rows, so its frame count keeps growing. Each row is therefore
        // measured from the count before it: the three rows that use the port go from 0 to 1, 1 to
        // 2 and 2 to 3.
        const std::size_t sent = port.Frames().size();
        // The -1 leaves standard error to be captured as usual, so the message can be checked,
        // while standard output goes to the full device.
        const CliRun run = RunCli(args, port.ports, -1, full);
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.err,
                  "zelk-qrt-cli: cannot write the report to standard output: no space left on "
                  "device\n");
        // The version check is sent before its report can fail, so exactly one frame is added.
        // Neither mac nor a further round may follow. The list and `--version` rows use no port
        // and are only checked for status and message.
        if (args[0] == "--port") {
            EXPECT_EQ(port.AwaitFrames(sent + 1).size(), sent + 1);
        }
    }
    ::close(full);
}

// Paths are bytes, not always UTF-8: a device path and a ports folder with a Latin-1 byte (0xE9)
// still give valid JSON, the byte replaced by U+FFFD, with the command reported.
TEST(CliProgram, PathsThatAreNotUtf8StillGiveValidJson) {
    SimulatedPort port;
    // A hex escape takes in every hex digit that follows it. The letters after \xE9 in this test
    // are not hex digits, so each escape stays one byte; a name continuing with a to f would need
    // the literal split in two.
    const fs::path link = port.root / "modul\xE9";
    fs::create_symlink(port.module.SlavePath(), link);
    const fs::path folder = port.root / "port\xE9s";
    fs::create_directory(folder);
    fs::create_symlink(port.module.SlavePath(), folder / "COM3");
    // U+FFFD in UTF-8. One invalid byte becomes these three, and the rest of the path must come
    // through unchanged.
    const std::string replaced = "\xEF\xBF\xBD";

    const CliRun device = RunCli({"--device", link.string(), "--json", "version"}, port.ports);
    EXPECT_EQ(device.status, 0) << device.err;
    const std::vector<Json> byDevice = device.JsonLines();
    ASSERT_EQ(byDevice.size(), 1U);
    EXPECT_EQ(byDevice[0]["device"], (port.root / ("modul" + replaced)).string());
    EXPECT_EQ(byDevice[0]["result"], "ok");

    // Passing `folder` as the ports directory puts the bad byte into a path the tool builds
    // itself, whereas `--device` above received it from the command line.
    const CliRun named = RunCli({"--port", "COM03", "--json", "version"}, folder);
    EXPECT_EQ(named.status, 0) << named.err;
    const std::vector<Json> byName = named.JsonLines();
    ASSERT_EQ(byName.size(), 1U);
    EXPECT_EQ(byName[0]["device"], (port.root / ("port" + replaced + "s") / "COM3").string());
    EXPECT_EQ(byName[0]["result"], "ok");

    const CliRun list = RunCli({"list", "--json"}, folder);
    EXPECT_EQ(list.status, 0) << list.err;
    const std::vector<Json> ports = list.JsonLines();
    // Looks COM03 up by name instead of taking the first line, so the test does not depend on
    // which other ports are listed.
    const auto com03 = std::find_if(ports.begin(), ports.end(),
                                    [](const Json& line) { return line["port"] == "COM03"; });
    ASSERT_NE(com03, ports.end()) << list.out;
    EXPECT_EQ((*com03)["device"], (port.root / ("port" + replaced + "s") / "COM3").string());
}

TEST(CliProgram, AFailedCommandDoesNotStopTheOnesAfterIt) {
    SimulatedPort port;
    port.Fault("short");
    // The version reply loses a data byte; end carries no data and works.
    const CliRun run = RunCli({"--port", "COM03", "--yes", "--json", "version", "end"}, port.ports);
    EXPECT_EQ(run.status, 1);
    const std::vector<Json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0]["result"], "malformed");
    EXPECT_EQ(lines[1]["result"], "ok");
}

// Covers both ways of naming a port, since the error message repeats the one that was used: the
// bare path for `--device`, or COM03 with the path in brackets for `--port`.
TEST(CliProgram, APortThatVanishesFailsEveryCommandAfterItAndSaysWhyOnce) {
    for (const bool byDevice : {false, true}) {
        SCOPED_TRACE(byDevice ? "--device" : "--port");
        SimulatedPort port;
        port.Fault("hangup");
        const std::string device = (port.ports / "COM3").string();
        const std::vector<std::string> named = byDevice
                                                   ? std::vector<std::string>{"--device", device}
                                                   : std::vector<std::string>{"--port", "COM03"};
        const CliRun run =
            RunCli(Args({named, {"--json", "--repeat", "2", "version", "mac"}}), port.ports);
        EXPECT_EQ(run.status, 1);
        const std::vector<Json> lines = run.JsonLines();
        // Two rounds of two commands give four lines, and the summary is the fifth. Commands after
        // the loss are still reported, each as a port-error, so the summary counts 4.
        ASSERT_EQ(lines.size(), 5U);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i]["result"], "port-error");
        EXPECT_EQ(lines[4]["summary"]["results"]["port-error"], 4);
        // The line went at the first command; each later reopen fails for the same reason, the
        // port called as the command line named it.
        const std::string why =
            "zelk-qrt-cli: cannot open " + (byDevice ? device + ": " : "COM03 (" + device + "): ");
        // Position 0 means that the reason is the first thing on standard error. The search from
        // position 1 then shows that the program name, which opens each message, does not appear
        // again, so later failures do not repeat it.
        EXPECT_EQ(run.err.find(why), 0U) << run.err;
        EXPECT_EQ(run.err.find("zelk-qrt-cli", 1), std::string::npos) << run.err;
    }
}

// A command line that must be rejected, with a piece of the message that tells its cause from the
// others.
struct UsageRow {
    std::vector<std::string> args;
    std::string says;  // a part of the message on standard error
};

// Every rejected line must end with status 2, leave standard output empty and send nothing.
// Several rows put a valid version before the mistake: the tool has to check the whole line first,
// or the version frame would already have gone out when the mistake is found.
TEST(CliProgram, UsageErrorsSendNothingAtAll) {
    SimulatedPort port;
    const std::string setIp = "set-ip";
    // Octets are counted from 1, so in 10..0.1 the empty one is octet 2. The address messages also
    // name the argument at fault (IP, MASK, GATEWAY, DNS1 or DNS2), and the rows together cover
    // all five.
    const std::vector<UsageRow> rows{
        {{"--port", "COM03", "version", "bogus"}, "unknown command 'bogus'"},
        {{"--port", "COM03", "version", "set-ip", "192.168.0.1", "255.255.255.0", "192.168.0.1",
          "192.168.0.1", "1.2.3"},
         "set-ip DNS2 '1.2.3': four octets are needed"},
        {{"--port", "COM03", "set-ip", "192.168.0.256", "255.255.255.0", "192.168.0.1",
          "192.168.0.1", "0.0.0.0"},
         "set-ip IP '192.168.0.256': octet 4 '256' is not a number from 0 to 255"},
        {{"--port", "COM03", "set-ip", "10.0.0.1", "255.2a5.0.0", "10.0.0.1", "1.1.1.1", "0.0.0.0"},
         "set-ip MASK '255.2a5.0.0': octet 2 '2a5'"},
        {{"--port", "COM03", "set-ip", "10.0.0.1", "255.0.0.0", "10..0.1", "1.1.1.1", "0.0.0.0"},
         "set-ip GATEWAY '10..0.1': octet 2 ''"},
        {{"--port", "COM03", "set-ip", "10.0.0.1", "255.0.0.0", "10.0.0.1", "1.1.1.1.1", "0.0.0.0"},
         "set-ip DNS1 '1.1.1.1.1': four octets"},
        {{"--port", "COM03", "version", "set-ip", "10.0.0.1"}, "set-ip needs five addresses"},
        {{"--port", "COM03", "version", "led"}, "led is for a QRT module only"},
        {{"--port", "COM03", "all"}, "all is for a QRT module only"},
        {{"--port", "COM03", "--side", "pdp", "version"}, "--side pdp is for a QRT module only"},
        {{"--port", "COM03", "default-ip"}, "add --yes"},
        {{"--port", "COM03", "--qrt", "version", "end"}, "end asks \"Are you sure?\""},
        {{"--port", "COM3x", "version"}, "'COM3x' is no COM port name"},
        {{"--port", "COM257", "version"}, "'COM257' is no COM port name (COM1 to COM256)"},
        {{"--port", "COM03", "--device", "/dev/null", "version"}, "excludes"},
        {{"version"}, "which port?"},
        {{"--port", "COM03", "list", "version"}, "list takes no other command"},
        {{"--port", "COM03", "--repeat", "0", "version"}, "--repeat"},
        {{"--port", "COM03", "--qrt", "--side", "middle", "version"}, "--side"},
        {{"--port", "COM03"}, "COMMAND"},
        {{"--port", "COM03", "--log", (port.root / "no/such/dir/log").string(), "version"},
         "cannot open the log"},
    };
    for (const UsageRow& row : rows) {
        const CliRun run = RunCli(row.args, port.ports);
        EXPECT_EQ(run.status, 2) << row.says;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("zelk-qrt-cli: "), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << row.says;
    }
    // The module's first frame is the one sent now: none of the above reached it.
    EXPECT_EQ(RunCli({"--port", "COM03", "version"}, port.ports).status, 0);
    // The whole list is compared, not just its length. A frame sent by any rejected line would
    // stand before this one, because all rows share the same port.
    EXPECT_EQ(port.AwaitFrames(1), (std::vector<Bytes>{{0x02, 0xA0, 0x00, 0xA2, 0x03}}));
}

// Three reasons for status 3: a COM name that is not listed, a device path that does not exist,
// and a port held by another program. No frame may reach the module in any of them.
TEST(CliProgram, APortThatCannotBeOpenedEndsWithStatusThree) {
    SimulatedPort port;
    const CliRun unlisted = RunCli({"--port", "COM07", "version"}, port.ports);
    EXPECT_EQ(unlisted.status, 3);
    EXPECT_NE(unlisted.err.find("zelk-qrt-cli: COM07 is not a port of this machine"),
              std::string::npos)
        << unlisted.err;

    const std::string missing = (port.root / "missing").string();
    const CliRun vanished = RunCli({"--device", missing, "version"}, port.ports);
    EXPECT_EQ(vanished.status, 3);
    EXPECT_EQ(vanished.err.rfind("zelk-qrt-cli: cannot open " + missing + ": ", 0), 0U)
        << vanished.err;

    {
        // Another program holds the port.
        const int holder = ::open(port.module.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        // The lock belongs to this open file, so the tool, which opens the device for itself,
        // finds it taken. It is released when the holder is closed at the end of the block, and
        // the last run of the test needs the port free.
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        const CliRun busy = RunCli({"--port", "COM03", "version"}, port.ports);
        EXPECT_EQ(busy.status, 3);
        EXPECT_EQ(busy.err.rfind("zelk-qrt-cli: cannot open COM03 (", 0), 0U) << busy.err;
        ::close(holder);
    }
    // Has to come before the run below, which opens the module by its device path and does send a
    // frame.
    EXPECT_TRUE(port.Frames().empty());
    EXPECT_EQ(RunCli({"--device", port.module.SlavePath(), "--json", "version"}, port.ports)
                  .JsonLines()
                  .at(0)["port"],
              nullptr);
}

// Three rounds of two commands give six lines, and the summary is the seventh.
TEST(CliProgram, RepeatEndsWithASummaryOverAllRounds) {
    SimulatedPort port;
    const CliRun run =
        RunCli({"--port", "COM03", "--json", "--repeat", "3", "--interval", "5", "version", "mac"},
               port.ports);
    EXPECT_EQ(run.status, 0);
    const std::vector<Json> lines = run.JsonLines();
    ASSERT_EQ(lines.size(), 7U);
    // The integer division pairs the lines: indexes 0 and 1 are round 1, 2 and 3 are round 2, 4
    // and 5 are round 3.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[i]["round"], 1 + i / 2);
    const Json& summary = lines[6]["summary"];
    EXPECT_EQ(summary["rounds"], 3);
    EXPECT_EQ(summary["commands"], 6);
    // All six result kinds are listed even when their count is 0, so a script can read each of
    // them without testing whether it is there.
    EXPECT_EQ(summary["results"], Json({{"ok", 6},
                                        {"refused", 0},
                                        {"checksum-error", 0},
                                        {"timeout", 0},
                                        {"port-error", 0},
                                        {"malformed", 0}}));
    const Json& ms = summary["ms"];
    EXPECT_LE(ms["min"].get<double>(), ms["median"].get<double>());
    EXPECT_LE(ms["median"].get<double>(), ms["max"].get<double>());

    // One failing round makes the whole run fail.
    port.Fault("refuse");
    const CliRun failing = RunCli({"--port", "COM03", "--repeat", "2", "version"}, port.ports);
    EXPECT_EQ(failing.status, 1);
    // The timings vary from run to run, so only their form is checked: digits, a point and exactly
    // three decimals. The counts are fixed, and the pattern ends with the output, so nothing may
    // follow the summary.
    const std::regex summaryLine(
        "summary: 2 rounds, 2 commands: ok 0, refused 2, checksum-error 0, timeout 0, "
        "port-error 0, malformed 0; ms min [0-9]+\\.[0-9]{3}, median [0-9]+\\.[0-9]{3}, max "
        "[0-9]+\\.[0-9]{3}\n$");
    EXPECT_TRUE(std::regex_search(failing.out, summaryLine)) << failing.out;
    EXPECT_NE(failing.out.find("version (round 2)\n"), std::string::npos);
}

// Two separate runs write to one log that already has a line. The four expected lines are that
// one, the Tx of the silent version check, and the Tx and Rx of the MAC command.
TEST(CliProgram, LogFileRecordsEveryFrameWithItsTime) {
    SimulatedPort port;
    const fs::path log = port.root / "exchanges.log";
    { std::ofstream(log) << "kept\n"; }
    port.Fault("silent");
    EXPECT_EQ(RunCli({"--port", "COM03", "--log", log.string(), "version"}, port.ports).status, 1);
    port.Fault("none");
    EXPECT_EQ(RunCli({"--port", "COM03", "--log", log.string(), "mac"}, port.ports).status, 0);

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "kept");  // appended, never truncated
    const std::string stamp =
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}";
    // The silent module's command is logged without a reply.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(stamp + " COM03 Tx Version Check Command >> 02 A0 00 A2 03 ")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex(stamp + " COM03 Tx MAC Address\\(Get\\) >> 02 E2 00 E0 03 ")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3],
                                 std::regex(stamp + " COM03 Rx 02 E2 06 00 1A 2B 3C 4D 5E F8 03 ")))
        << lines[3];
}

// The lines of `log` once it holds `text`; the test fails after 20 s without it.
std::vector<std::string> LogLinesOnce(const fs::path& log, const std::string& text) {
    // The file is opened and read again on each pass, since another process is appending to it. A
    // log that does not exist yet yields no lines and is simply tried again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::ifstream in(log);
        std::vector<std::string> lines;
        bool found = false;
        for (std::string line; std::getline(in, line);) {
            // Reading goes on after the match, so the caller gets every line and can count them.
            found = found || line.find(text) != std::string::npos;
            lines.push_back(line);
        }
        if (found) return lines;
        if (std::chrono::steady_clock::now() > deadline) {
            // ADD_FAILURE marks the test as failed but does not leave it. The caller goes on with
            // the lines found so far, which still lets it signal its child process and wait for
            // the end.
            ADD_FAILURE() << "never logged: " << text;
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(CliProgram, CtrlCAbandonsTheExchangeAndEndsWith130) {
    sim::SimulatorSettings slowLed = SimulatedPort::QuickModule();
    // Ten minutes, so the LED reply cannot arrive before the signal does.
    slowLed.ledMs = 600000;
    SimulatedPort port(slowLed);
    const fs::path log = port.root / "exchanges.log";
    CliChild child(
        {"--port", "COM03", "--qrt", "--repeat", "5", "--log", log.string(), "version", "all"},
        port.ports);
    // Interrupted while the LED test (Test ALL's last stage) waits for its reply.
    LogLinesOnce(log, "Tx LED test Command");
    child.Signal(SIGINT);
    const CliRun run = child.Finish();
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "zelk-qrt-cli: interrupted\n");
    // The three stages that ended are reported; the abandoned one is not, and the summary counts
    // what was done.
    EXPECT_NE(run.out.find("all: xy (round 1)"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("all: led"), std::string::npos) << run.out;
    // The four commands are the single version check plus the version, bic and xy stages of `all`.
    // Only the first of the five rounds was begun, and the summary says 1 round, not 5.
    EXPECT_NE(run.out.find("summary: 1 round, 4 commands: ok 4,"), std::string::npos) << run.out;

    // The port is free again at once.
    const int again = ::open(port.module.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Opening the device is not proof enough, because the lock is advisory. The flock below is
    // what shows that the tool no longer holds the port.
    ASSERT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
    ::close(again);
}

TEST(CliProgram, CtrlCInTestAllSendsNoFurtherStage) {
    SimulatedPort port;
    port.Fault("silent");
    const fs::path log = port.root / "exchanges.log";
    CliChild child({"--port", "COM03", "--qrt", "--json", "--log", log.string(), "all"},
                   port.ports);
    LogLinesOnce(log, "Tx Version Check Command");
    child.Signal(SIGTERM);
    const CliRun run = child.Finish();
    // The signal here is SIGTERM, number 15, so the status is 143. As with 130 for SIGINT, it is
    // 128 plus the signal number.
    EXPECT_EQ(run.status, 128 + SIGTERM);
    // The only exchange was abandoned, so there is nothing to report, and without `--repeat` there
    // is no summary either.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(LogLinesOnce(log, "Tx").size(), 1U);  // the version check only
    // Whatever the program wrote has reached the module by now: the version check, if the signal
    // came after its write, and nothing after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // At most one frame, not exactly one: the log entry that triggers the signal does not prove
    // that the frame has been written to the port.
    EXPECT_LE(port.Frames().size(), 1U);
}

// The progress text needs both a terminal and plain text output. The three rows are the case that
// shows it and the two that each lack one condition.
TEST(CliProgram, LedProgressOnlyOnAnInteractiveTerminal) {
    sim::SimulatorSettings led = SimulatedPort::QuickModule();
    // Keeps the module busy for a moment, so there is a wait during which progress can be shown.
    led.ledMs = 300;
    SimulatedPort port(led);
    struct Row {
        bool terminal;
        bool json;
        bool shows;
    };
    for (const Row row :
         {Row{true, false, true}, Row{true, true, false}, Row{false, false, false}}) {
        SCOPED_TRACE(std::to_string(row.terminal) + " " + std::to_string(row.json));
        int master = -1;
        int slave = -1;
        if (row.terminal) {
            ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        }
        std::vector<std::string> args{"--port", "COM03", "--qrt", "led"};
        if (row.json) args.push_back("--json");
        // The slave end takes the place of standard error. In the row without a terminal it stays
        // -1, and the output is captured in `run.err`, which is why `shown` starts from there.
        const CliRun run = RunCli(args, port.ports, slave);
        EXPECT_EQ(run.status, 0);
        std::string shown = run.err;
        if (row.terminal) {
            ::close(slave);
            char buffer[4096];
            // The test's own slave end must be closed before this loop. Once no slave is open, the
            // read hands over what is still buffered and then fails, which ends the loop; with the
            // slave open it would wait for ever.
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                shown.append(buffer, static_cast<std::size_t>(n));
            ::close(master);
        }
        EXPECT_EQ(shown.find("LED test: waiting for the module") != std::string::npos, row.shows)
            << shown;
        // The indicator never reaches standard output, and its line is blanked at the end.
        EXPECT_EQ(run.out.find("waiting"), std::string::npos);
        if (row.shows) {
            // The output must end with a carriage return, at least 40 blanks and another carriage
            // return. That overwrites the progress line and leaves the cursor at its start.
            EXPECT_TRUE(std::regex_search(shown, std::regex("\r {40,}\r$"))) << shown;
        }
    }
}

// Adds links at both edges of the accepted names: COM256 is the highest number, COM257 is one too
// many, and com4 is in lower case.
TEST(CliProgram, ListShowsTheLinkedPortsUpToCom256) {
    SimulatedPort port;
    fs::create_symlink(port.module.SlavePath(), port.ports / "COM10");
    fs::create_symlink(port.module.SlavePath(), port.ports / "COM256");
    fs::create_symlink(port.module.SlavePath(), port.ports / "COM257");  // not a name it lists
    fs::create_symlink(port.module.SlavePath(), port.ports / "com4");    // nor this
    const CliRun run = RunCli({"list"}, port.ports);
    EXPECT_EQ(run.status, 0);
    // The two blanks after the name belong to the search, so that COM10 cannot be found inside a
    // longer name such as COM100.
    const std::size_t com03 = run.out.find("COM03  ");
    const std::size_t com10 = run.out.find("COM10  ");
    ASSERT_NE(com03, std::string::npos) << run.out;
    ASSERT_NE(com10, std::string::npos) << run.out;
    EXPECT_LT(com03, com10);
    EXPECT_LT(com10, run.out.find("COM256  "));
    EXPECT_EQ(run.out.find("COM257"), std::string::npos);
    // Single digits are shown with a leading zero, so COM04 is the name com4 would have if it were
    // listed.
    EXPECT_EQ(run.out.find("COM04"), std::string::npos);

    const CliRun json = RunCli({"list", "--json"}, port.ports);
    std::vector<std::string> names;
    for (const Json& line : json.JsonLines()) names.push_back(line["port"]);
    // This compares names as text, which agrees with their numeric order for COM03, COM10 and
    // COM256. It would not for COM20 and COM100, so take care when adding links to this test.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM03"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM10"), 1);
}

TEST(CliProgram, HelpAndVersion) {
    // Both options must work without a usable ports directory, so they are given one that does not
    // exist.
    const fs::path nowhere = "/nonexistent";
    const CliRun version = RunCli({"--version"}, nowhere);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("zelk-qrt-cli ") + ZELK_TOOL_VERSION + "\n");
    const CliRun help = RunCli({"--help"}, nowhere);
    EXPECT_EQ(help.status, 0);
    for (const char* word :
         {"--port", "--device", "--qrt", "--side", "--yes", "--json", "--repeat", "--interval",
          "--log", "set-ip IP MASK GATEWAY DNS1 DNS2", "default-ip"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace zelk::cli::test
