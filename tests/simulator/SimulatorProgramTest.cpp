// The zelk-qrt-sim program as the tool and ./run meet it: a child process that prints its port,
// places and removes its link, obeys its control channel and ends on a signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "SimulatorTestSupport.h"
#include "protocol/Result.h"

// Starts the simulator program as a child process and checks it from outside, through its pipes,
// its links, its log files and its exit status. A test first reads the printed port line, which
// tells it that the link is in place, and then talks to the module through that link with the
// tool's own protocol code. Control lines go in on stdin and their replies must be read back in
// order, or a later ReadLine gets an earlier answer. A test ends the child by quit, by a signal or
// by a fault, then looks for what it left behind. The environment declared here is handed on to
// the child.
extern char** environ;

namespace zelk::sim {
namespace {

namespace fs = std::filesystem;

// zelk-qrt-sim run as a child, its stdin and stdout on pipes.
class SimProcess {
  public:
    explicit SimProcess(std::vector<std::string> args) {
        // The program path goes in before the pointers below are taken, because an insert can move
        // the strings. The pointers refer into args, which lives until the spawn is done.
        args.insert(args.begin(), ZELK_QRT_SIM);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        // Close-on-exec keeps the pipes' original descriptors out of the child, which gets just
        // the two copies made as 0 and 1. Otherwise it would hold the writing end of its own stdin
        // and could not see it close.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The return value is the error number itself, with 0 for success. Stderr is not
        // redirected, so the child's messages show up in the test output.
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent has closed its copies of the child's ends. With out[1] still open here,
        // ReadLine would not see the end of output when the child exits.
        stdin_ = in[1];
        stdout_ = out[0];
    }
    // A pid that is still set means the test did not wait, for instance after a failed assertion.
    // The child is then killed and reaped, so it does not outlive the test.
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        CloseStdin();
        ::close(stdout_);
    }

    // One line of its output, without the line break; empty when it ends without one.
    std::string ReadLine() {
        // Reads byte by byte so as not to take anything of the next line, which a later call
        // needs. Each byte may take up to ten seconds; at a timeout or the end of output, the text
        // read so far is returned.
        std::string line;
        char c = 0;
        for (;;) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0 || ::read(stdout_, &c, 1) != 1 || c == '\n') return line;
            line += c;
        }
    }
    void Say(const std::string& line) {
        const std::string text = line + "\n";
        // The line break goes out in the same write as the text, so the command arrives complete.
        ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseStdin() {
        if (stdin_ >= 0) ::close(stdin_);
        // Marks it closed, so the destructor's call after a test's own does not close a descriptor
        // number that may have been reused.
        stdin_ = -1;
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // Waits for it to end; its exit status, or -1 when it did not exit normally.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Once reaped, the pid may belong to another process; clearing it stops the destructor
        // from signalling that one.
        pid_ = -1;
        // Death by a signal gives -1, so a test that expects 0 after SIGTERM also shows that the
        // program caught the signal and ended in order.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

class SimulatorProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-sim-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ports = root / "ports";  // not there yet: the simulator makes it
    }
    void TearDown() override { fs::remove_all(root); }

    // The device named by a "COM<n> = <device>" line; fails the test on any other line.
    static std::string DeviceOf(const std::string& line, int com) {
        std::smatch match;
        const std::regex pattern("COM" + std::to_string(com) + " = (/dev/pts/[0-9]+)");
        // A line that does not fit is a failed expectation, not an abort: match is then empty and
        // the caller gets an empty string. On success match holds two entries, the whole line and
        // the device.
        EXPECT_TRUE(std::regex_match(line, match, pattern)) << line;
        return match.size() == 2 ? match[1].str() : std::string();
    }

    std::vector<std::string> LinkArgs(int com) {
        return {"--link", ports.string(), "--com", std::to_string(com)};
    }

    fs::path root;
    fs::path ports;
};

TEST_F(SimulatorProgramTest, LinkStandsOnceThePortIsPrintedAndGoesOnSigterm) {
    SimProcess sim(LinkArgs(7));
    const std::string device = DeviceOf(sim.ReadLine(), 7);
    const fs::path link = ports / "COM7";
    // Read straight after the port line, with no waiting, so the link has to be placed before the
    // line is printed.
    ASSERT_EQ(fs::read_symlink(link), device);

    sim.CloseStdin();  // as under ./run, stdin from /dev/null: its end must not stop the module
    {
        // The inner block closes the tool's port before the signal is sent.
        ToolSide tool(link.string(), 7);
        ASSERT_TRUE(tool.opened);
        EXPECT_EQ(tool.protocol.SendVersionCheck(), ResultOk);
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    // symlink_status does not follow the link, so a link left dangling would be found here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(SimulatorProgramTest, TwoSimulatorsServeTwoComPortsAtOnce) {
    std::vector<std::string> qrtArgs = LinkArgs(1);
    // Both simulators get the same folder and differ in COM number, so each must leave the other's
    // link alone.
    qrtArgs.insert(qrtArgs.end(),
                   {"--kind", "qrt", "--model", "1", "--module-version", "A1B2C3D4E5F60718"});
    std::vector<std::string> zelkArgs = LinkArgs(2);
    zelkArgs.insert(zelkArgs.end(), {"--kind", "zelk"});
    SimProcess qrt(qrtArgs);
    SimProcess zelk(zelkArgs);
    const std::string qrtDevice = DeviceOf(qrt.ReadLine(), 1);
    const std::string zelkDevice = DeviceOf(zelk.ReadLine(), 2);
    ASSERT_NE(qrtDevice, zelkDevice);

    struct Served {
        int com;
        std::uint8_t model;
        std::uint8_t firstVersionByte;  // 01 is the default's
        int bicResult;                  // the QRT answers it, the ZELK refuses it
    };
    for (const Served& served : {Served{1, 1, 0xA1, ResultOk}, Served{2, 2, 0x01, ResultNak}}) {
        ToolSide tool((ports / ("COM" + std::to_string(served.com))).string(), served.com);
        ASSERT_TRUE(tool.opened);
        // Set for both modules, so that the different BIC results below come from the modules and
        // not from the tool's setting.
        tool.console.qrt = true;
        ASSERT_EQ(tool.protocol.SendVersionCheck(), ResultOk);
        const std::vector<std::uint8_t> version = tool.ReplyData();
        ASSERT_EQ(version.size(), 9U);
        EXPECT_EQ(version[0], served.firstVersionByte);
        EXPECT_EQ(version[8], served.model);  // the model code
        EXPECT_EQ(tool.protocol.SendBicModeCheck(), served.bicResult);
    }
    // One is ended by SIGINT and the other by SIGTERM; both must exit normally with 0.
    qrt.Signal(SIGINT);
    zelk.Signal(SIGTERM);
    EXPECT_EQ(qrt.Wait(), 0);
    EXPECT_EQ(zelk.Wait(), 0);
    // Both links are gone, while the folder the simulators made stays.
    EXPECT_TRUE(fs::is_empty(ports));
}

TEST_F(SimulatorProgramTest, StaleLinkOfAKilledSimulatorIsReplaced) {
    fs::create_directories(ports);
    // The target does not exist, so the link dangles, as it does once the device of a killed
    // simulator is gone.
    fs::create_symlink(root / "gone", ports / "COM3");
    SimProcess sim(LinkArgs(3));
    const std::string device = DeviceOf(sim.ReadLine(), 3);
    EXPECT_EQ(fs::read_symlink(ports / "COM3"), device);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM3")));
}

TEST_F(SimulatorProgramTest, ControlChannelChangesTheRunningModule) {
    SimProcess sim(LinkArgs(1));
    DeviceOf(sim.ReadLine(), 1);
    ToolSide tool((ports / "COM1").string());
    ASSERT_TRUE(tool.opened);

    sim.Say("fault refuse");
    // Waiting for the answer makes sure the fault is in force before the next command goes out.
    EXPECT_EQ(sim.ReadLine().rfind("ok: ", 0), 0u);
    EXPECT_EQ(tool.protocol.SendVersionCheck(), ResultNak);
    sim.Say("fault sideways");
    // A bad value is answered with an error and the program keeps running, as the next command
    // shows.
    EXPECT_EQ(sim.ReadLine().rfind("error: ", 0), 0u);
    sim.Say("fault none");
    EXPECT_EQ(sim.ReadLine().rfind("ok: ", 0), 0u);
    EXPECT_EQ(tool.protocol.SendVersionCheck(), ResultOk);

    sim.Say("quit");
    // The quit is followed by Wait and not ReadLine: the exit status is the answer that counts.
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM1")));
}

// A fixture past COM60, as a PC that has seen many adapters numbers them, with a MAC of its own.
TEST_F(SimulatorProgramTest, ServesAComPastSixtyWithTheMacItIsGiven) {
    std::vector<std::string> args = LinkArgs(200);
    args.insert(args.end(), {"--mac", "02AABBCCDDEE"});
    SimProcess sim(args);
    DeviceOf(sim.ReadLine(), 200);
    ToolSide tool((ports / "COM200").string(), 200);
    ASSERT_TRUE(tool.opened);
    // The tool is given number 200 as well, so the high number is tried on both ends of the line.
    ASSERT_EQ(tool.protocol.SendMacAddressGet(), ResultOk);
    EXPECT_EQ(tool.ReplyData(), (Bytes{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
}

TEST_F(SimulatorProgramTest, HangUpIsAPortErrorAndEndsTheSimulator) {
    std::vector<std::string> args = LinkArgs(1);
    args.insert(args.end(), {"--fault", "hangup"});
    SimProcess sim(args);
    DeviceOf(sim.ReadLine(), 1);
    {
        ToolSide tool((ports / "COM1").string());
        ASSERT_TRUE(tool.opened);
        // The module hangs up on the first command, which the tool reports as a port error and not
        // as a timeout or a refusal.
        EXPECT_EQ(tool.protocol.SendVersionCheck(), ResultPortError);
    }
    // Neither quit nor a signal was sent: the program ends by itself after the hang-up, with
    // status 0, and still removes its link.
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM1")));
}

// Unplugged, the port fails as a vanished adapter does; replugged, a new device stands behind the
// same link and the next command works.
TEST_F(SimulatorProgramTest, UnplugAndReplugKeepTheLinkName) {
    SimProcess sim(LinkArgs(2));
    DeviceOf(sim.ReadLine(), 2);
    const std::string link = (ports / "COM2").string();
    {
        ToolSide tool(link, 2);
        ASSERT_TRUE(tool.opened);
        EXPECT_EQ(tool.protocol.SendVersionCheck(), ResultOk);
        // Unplugged while the tool has the port open, so the failure is met in the middle of a
        // session and not only on opening.
        sim.Say("unplug");
        EXPECT_EQ(sim.ReadLine(), "ok: unplugged");
        EXPECT_EQ(tool.protocol.SendVersionCheck(), ResultPortError);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM2")));
    // With the link gone there is nothing to open; the temporary ToolSide is dropped at once.
    EXPECT_FALSE(ToolSide(link, 2).opened);
    sim.Say("unplug");
    // A second unplug finds nothing plugged in and is an error, but the program goes on and
    // accepts the replug.
    EXPECT_EQ(sim.ReadLine().rfind("error: ", 0), 0u);

    sim.Say("replug");
    const std::string line = sim.ReadLine();
    ASSERT_EQ(line.rfind("ok: ", 0), 0u) << line;
    // The answer is "ok: " and then a port line, so cutting four characters leaves what DeviceOf
    // reads. The device is not compared with the first one, since the system may give out the same
    // number again.
    const std::string second = DeviceOf(line.substr(4), 2);
    EXPECT_EQ(fs::read_symlink(ports / "COM2").string(), second);
    ToolSide tool(link, 2);
    ASSERT_TRUE(tool.opened);
    EXPECT_EQ(tool.protocol.SendVersionCheck(), ResultOk);
    sim.Say("quit");
    EXPECT_EQ(sim.Wait(), 0);
}

// The mix's record of every frame, one JSON line each, written as the frames are served.
TEST_F(SimulatorProgramTest, FaultLogHasALinePerFrame) {
    const fs::path log = root / "faults.jsonl";
    std::vector<std::string> args = LinkArgs(1);
    // Healthy and refused are equally likely. The test does not rely on which frames are refused:
    // it holds each log line against the result the tool got.
    args.insert(args.end(),
                {"--faults", "none=1,refuse=1", "--seed", "9", "--fault-log", log.string()});
    SimProcess sim(args);
    DeviceOf(sim.ReadLine(), 1);
    ToolSide tool((ports / "COM1").string());
    ASSERT_TRUE(tool.opened);
    std::vector<int> results;
    for (int i = 0; i < 8; ++i) results.push_back(tool.protocol.SendVersionCheck());
    sim.Say("quit");
    // The program has ended before the log is read, so every line is in the file.
    EXPECT_EQ(sim.Wait(), 0);

    std::ifstream in(log);
    std::string line;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(std::getline(in, line));
        const bool refused = line.find("\"fault\":\"refuse\"") != std::string::npos;
        // Frames are counted from 1, so results[i] belongs to frame i + 1. The command is logged
        // as the five bytes of the version check.
        EXPECT_EQ(line.rfind(
                      "{\"frame\":" + std::to_string(i + 1) + ",\"command\":\"02 A0 00 A2 03\"", 0),
                  0u)
            << line;
        EXPECT_EQ(results[i], refused ? ResultNak : ResultOk) << line;
    }
    // A ninth line would mean a frame that the tool did not send.
    EXPECT_FALSE(std::getline(in, line));
}

TEST_F(SimulatorProgramTest, BadOptionEndsAtOnceWithoutALink) {
    const std::string dir = ports.string();
    // Each row is refused for its own reason: a bad value, a range such as four modules from COM58
    // that would end at COM61, a rack without a link folder, or options that do not go together,
    // such as a dwell without units.
    const std::vector<std::vector<std::string>> bad{
        {"--link", dir, "--fault", "sideways"},
        {"--link", dir, "--mac", "00:1A:2B"},
        {"--link", dir, "--units"},
        {"--link", dir, "--rack", "61"},
        {"--link", dir, "--rack", "4", "--com-base", "58"},
        {"--rack", "2"},
        {"--link", dir, "--rack", "2", "--dwell", "3"},
        {"--link", dir, "--rack", "2", "--units", "--gap", "0"},
        {"--link", dir, "--rack", "2", "--defects", "wrong-colour=1"},
        {"--link", dir, "--rack", "2", "--faults", "all"},
        {"--link", dir, "--rack", "2", "--com", "3"},
    };
    for (const std::vector<std::string>& args : bad) {
        SimProcess sim(args);
        // ReadLine returns empty once the child has exited and its output has closed, so nothing
        // at all was printed on stdout.
        EXPECT_EQ(sim.ReadLine(), "") << args.back();
        EXPECT_EQ(sim.Wait(), 2) << args.back();
        // The folder must not even have been made, so the options are checked before anything is
        // placed on disk.
        EXPECT_FALSE(fs::exists(ports)) << args.back();
    }
}

TEST_F(SimulatorProgramTest, MacOptionAndControlCommand) {
    std::vector<std::string> args = LinkArgs(2);
    args.insert(args.end(), {"--mac", "001a2b3c4d01"});
    SimProcess sim(args);
    DeviceOf(sim.ReadLine(), 2);
    sim.Say("status");
    EXPECT_NE(sim.ReadLine().find("; mac 00:1A:2B:3C:4D:01;"), std::string::npos);
    // The status answer is two lines. Left unread, this one would be taken for the answer to the
    // mac command below.
    sim.ReadLine();  // the network values
    ToolSide tool((ports / "COM2").string(), 2);
    ASSERT_TRUE(tool.opened);
    ASSERT_EQ(tool.protocol.SendMacAddressGet(), ResultOk);
    EXPECT_EQ(tool.ReplyData(), (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01}));
    sim.Say("mac 00:1A:2B:3C:4D:FE");
    EXPECT_NE(sim.ReadLine().find("; mac 00:1A:2B:3C:4D:FE;"), std::string::npos);
    // The tool's port stays open across the change, so the running module itself must give the new
    // address.
    ASSERT_EQ(tool.protocol.SendMacAddressGet(), ResultOk);
    EXPECT_EQ(tool.ReplyData(), (Bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE}));
    sim.Say("quit");
    EXPECT_EQ(sim.Wait(), 0);
}

// The rack as ./run --station and the line tests meet it: a line per module, a unit log written
// as units come and go, control lines for one module, every link gone at the end.
TEST_F(SimulatorProgramTest, RackServesItsModulesAndLogsItsUnits) {
    const fs::path unitLog = root / "units.jsonl";
    // Three modules from COM4 are COM4 to COM6. The short dwell and gap let units change several
    // times a second, and the seed fixes which of them have the defect.
    SimProcess sim({"--rack", "3", "--link", ports.string(), "--com-base", "4", "--units",
                    "--dwell", "0.3", "--dwell-fixed", "--gap", "0.2", "--defects",
                    "none=1,wrong-bic=1", "--seed", "5", "--unit-log", unitLog.string()});
    for (int com = 4; com <= 6; ++com) {
        EXPECT_EQ(fs::read_symlink(ports / ("COM" + std::to_string(com))),
                  DeviceOf(sim.ReadLine(), com));
    }
    // The first units' lines are in the file by the time the ports are printed.
    std::ifstream log(unitLog);
    std::string line;
    // The lines may come in any order, so the pattern allows each of the three fixtures and MACs.
    // A healthy unit has null as its defect, not a name, and the time is in seconds with three
    // decimals.
    const std::regex in(R"(\{"event":"in","fixture":"COM[4-6]","mac":"00:1A:2B:00:00:0[1-3]",)"
                        R"("defect":(null|"wrong-bic"),"t":[0-9]{10}\.[0-9]{3}\})");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(std::getline(log, line));
        EXPECT_TRUE(std::regex_match(line, in)) << line;
    }
    sim.Say("COM5 status");
    EXPECT_EQ(sim.ReadLine().rfind("COM5 ", 0), 0u);
    sim.Say("COM5 kind zelk");
    EXPECT_NE(sim.ReadLine().find("ok: COM5 kind zelk"), std::string::npos);
    sim.Say("status");
    for (int com = 4; com <= 6; ++com) {
        const std::string status = sim.ReadLine();
        EXPECT_EQ(status.rfind("COM" + std::to_string(com), 0), 0u) << status;
        // Checked both ways: COM5 must show the new kind and its two neighbours must not.
        EXPECT_EQ(status.find("kind zelk") != std::string::npos, com == 5) << status;
    }
    // A dwell of 0.3 s is at most 0.375 s with its 25 % spread, so in 1.2 s each of the three
    // first units has left at least once. That is where the minimum of three below comes from.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    sim.Say("quit");
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_TRUE(fs::is_empty(ports));
    int outs = 0;
    // Clearing the stream's state lets reading go on after the three lines above, now up to the
    // end of the finished log. Each line with an out event adds 1.
    for (log.clear(); std::getline(log, line);) outs += line.find("\"out\"") != std::string::npos;
    EXPECT_GE(outs, 3);
}

}  // namespace
}  // namespace zelk::sim
