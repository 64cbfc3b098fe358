// zelk-qrt-cli loopback end to end: the real program against pseudo-terminals linked in a ports
// folder, whose far ends a relay thread of the test serves as a loopback plug, a null-modem
// cable between two ports, or a faulty line.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <sstream>
#include <thread>

#include "CliTestSupport.h"
#include "CommandLine.h"

namespace zelk::cli::test {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose terminal end is linked into `ports` as `name`. The test keeps that end
// open too, so the far end sees no hang-up while the tool closes and reopens it.
struct LinkedPty {
    LinkedPty(const fs::path& ports, const std::string& name) {
        char path[256];
        EXPECT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
        // The tool must not inherit the far end: an unplugged line has none left open.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        fs::create_symlink(path, ports / name);
    }
    ~LinkedPty() {
        CloseMaster();
        ::close(slave);
    }
    void CloseMaster() {
        if (master >= 0) ::close(std::exchange(master, -1));
    }
    int master = -1;
    int slave = -1;
};

// What the far end does with the bytes the tool sends: `Pass` returns what to write back (to
// the same port, or to the other of a pair), `count` being how many bytes came before them.
// Returning false from `goOn` pulls the plug: the far ends are closed.
struct LineBehaviour {
    std::function<Bytes(const Bytes& bytes, std::size_t count)> pass;
    std::function<bool(std::size_t count)> goOn = [](std::size_t) { return true; };
};

// Serves the far ends until stopped: every byte read from one is passed to the other (or back to
// the same one for a plug).
class Relay {
  public:
    Relay(std::vector<LinkedPty*> ends, LineBehaviour behaviour)
        : ends_(std::move(ends)), behaviour_(std::move(behaviour)) {
        EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Relay() {
        ::close(stop_[1]);
        thread_.join();
        ::close(stop_[0]);
    }

  private:
    void Serve() {
        std::size_t count = 0;
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}};
            for (LinkedPty* end : ends_) fds.push_back({end->master, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) return;
            if (fds[0].revents != 0) return;
            for (std::size_t i = 0; i < ends_.size(); ++i) {
                if ((fds[i + 1].revents & POLLIN) == 0) continue;
                std::uint8_t buffer[4096];
                const ssize_t n = ::read(ends_[i]->master, buffer, sizeof buffer);
                if (n <= 0) continue;
                const Bytes out = behaviour_.pass(Bytes(buffer, buffer + n), count);
                count += static_cast<std::size_t>(n);
                LinkedPty* to = ends_[(i + 1) % ends_.size()];
                if (!out.empty()) {
                    EXPECT_EQ(::write(to->master, out.data(), out.size()), ssize_t(out.size()));
                }
                if (!behaviour_.goOn(count)) {
                    for (LinkedPty* end : ends_) end->CloseMaster();
                    // Only the stop is left to wait for.
                    pollfd stop{stop_[0], POLLIN, 0};
                    ::poll(&stop, 1, -1);
                    return;
                }
            }
        }
    }

    std::vector<LinkedPty*> ends_;
    LineBehaviour behaviour_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

Bytes Echo(const Bytes& bytes, std::size_t) {
    return bytes;
}

// Every 300th byte on the line, counted from the first the tool sent: the probes pass, a pattern
// does not.
bool Marked(std::size_t index) {
    return index % 300 == 299;
}

class Loopback : public ::testing::Test {
  protected:
    Loopback() {
        char pattern[] = "/tmp/zelk-loopback-test.XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ports_ = root_ / "ports";
        fs::create_directories(ports_);
    }
    ~Loopback() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path ports_;
};

struct FaultCase {
    const char* name;
    LineBehaviour behaviour;
    const char* result;      // the JSON "result"
    const char* failedIn;    // where the fault showed: the start of a probe's or pattern's name
    const char* adviceText;  // words the technician must read
};

TEST_F(Loopback, PlugThatEchoesEveryBytePasses) {
    LinkedPty pty(ports_, "COM3");
    Relay relay({&pty}, {Echo});

    const CliRun json = RunCli({"loopback", "--port", "COM3", "--json"}, ports_);
    ASSERT_EQ(json.status, kExitOk) << json.err;
    const auto lines = json.JsonLines();
    ASSERT_EQ(lines.size(), 1u);
    const Json& report = lines[0];
    EXPECT_EQ(report["result"], "passed");
    EXPECT_EQ(report["port"], "COM03");
    EXPECT_EQ(report["to"], nullptr);
    EXPECT_EQ(report["probes"], (Json{{"sent", 16}, {"back", 16}}));
    EXPECT_LE(report["round_trip_ms"]["min"].get<double>(),
              report["round_trip_ms"]["median"].get<double>());
    EXPECT_LE(report["round_trip_ms"]["median"].get<double>(),
              report["round_trip_ms"]["max"].get<double>());
    EXPECT_GT(report["bytes_per_second"].get<double>(), 0.5 * 11520);
    EXPECT_EQ(report["line_errors"], 0);
    ASSERT_EQ(report["patterns"].size(), 9u);
    for (const Json& pattern : report["patterns"]) {
        EXPECT_EQ(pattern["received"], pattern["bytes"]) << pattern;
        EXPECT_EQ(pattern["from"], "COM03");
        EXPECT_EQ(pattern["to"], "COM03");
    }

    const CliRun text = RunCli({"loopback", "--port", "COM03"}, ports_);
    EXPECT_EQ(text.status, kExitOk) << text.err;
    EXPECT_NE(text.out.find("PASSED: Every byte came back"), std::string::npos) << text.out;
}

TEST_F(Loopback, NullModemPairPassesBothWays) {
    LinkedPty a(ports_, "COM3");
    LinkedPty b(ports_, "COM4");
    Relay cable({&a, &b}, {Echo});

    const CliRun run = RunCli({"loopback", "--port", "COM3", "--to", "COM4", "--json"}, ports_);
    ASSERT_EQ(run.status, kExitOk) << run.err;
    const Json report = run.JsonLines().at(0);
    EXPECT_EQ(report["result"], "passed");
    EXPECT_EQ(report["to"], "COM04");
    EXPECT_EQ(report["probes"]["back"], 16);
    ASSERT_EQ(report["patterns"].size(), 18u);
    EXPECT_EQ(report["patterns"][0]["to"], "COM04");
    EXPECT_EQ(report["patterns"][9]["from"], "COM04");
    EXPECT_EQ(report["patterns"][9]["to"], "COM03");
}

// A line that is not plugged through, or fails in one way or another: status 1, and words that
// say what to check.
TEST_F(Loopback, FaultyLinesFailWithWhatToCheck) {
    const std::vector<FaultCase> cases{
        {"silent",
         {[](const Bytes&, std::size_t) { return Bytes{}; }},
         "no-echo",
         "probe 1",
         "Check the loopback plug on COM03"},
        {"garbling",
         {[](const Bytes& bytes, std::size_t count) {
             Bytes out = bytes;
             for (std::size_t i = 0; i < out.size(); ++i)
                 if (Marked(count + i)) out[i] ^= 0x10;
             return out;
         }},
         "garbled",
         "run of 0x00",
         "not running at 115200"},
        {"losing",
         {[](const Bytes& bytes, std::size_t count) {
             Bytes out;
             for (std::size_t i = 0; i < bytes.size(); ++i)
                 if (!Marked(count + i)) out.push_back(bytes[i]);
             return out;
         }},
         "lost",
         "run of 0x00",
         "never came back"},
        // The plug pulled at the 600th byte, halfway through the run of 0xFF.
        {"unplugged mid-test",
         {[](const Bytes& bytes, std::size_t count) {
              return Bytes(bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                               bytes.size(), count < 600 ? 600 - count : 0)));
          },
          [](std::size_t count) { return count < 600; }},
         "port-gone",
         "run of 0xFF",
         "stopped working during the test"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ports = root_ / c.name;
        fs::create_directories(ports);
        LinkedPty pty(ports, "COM3");
        Relay relay({&pty}, c.behaviour);

        const CliRun run = RunCli({"loopback", "--port", "COM3", "--json"}, ports);
        EXPECT_EQ(run.status, kExitCommandFailed) << run.err;
        const Json report = run.JsonLines().at(0);
        EXPECT_EQ(report["result"], c.result);
        EXPECT_EQ(report["failed_in"].get<std::string>().rfind(c.failedIn, 0), 0u)
            << report["failed_in"];
        EXPECT_NE(report["advice"].get<std::string>().find(c.adviceText), std::string::npos)
            << report["advice"];
    }
}

TEST_F(Loopback, RefusedBeforeAnythingIsSent) {
    LinkedPty pty(ports_, "COM3");
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* why;
    };
    const std::vector<Row> rows{
        {{"loopback", "version", "--port", "COM3"}, kExitUsage, "loopback takes no other command"},
        {{"version", "--port", "COM3", "--to", "COM4"}, kExitUsage, "--to is for loopback only"},
        {{"loopback", "--port", "COM3", "--to", "COM03"}, kExitUsage, "another port"},
        {{"loopback", "--port", "COM3", "--repeat", "2"}, kExitUsage, "no --repeat"},
        {{"loopback"}, kExitUsage, "which port?"},
        {{"loopback", "--port", "COM9"}, kExitPortUnavailable, "COM09 is not a port"},
        {{"loopback", "--port", "COM3", "--to", "COM9"},
         kExitPortUnavailable,
         "COM09 is not a port"},
    };
    for (const Row& row : rows) {
        std::ostringstream args;
        for (const std::string& arg : row.args) args << arg << ' ';
        SCOPED_TRACE(args.str());
        const CliRun run = RunCli(row.args, ports_);
        EXPECT_EQ(run.status, row.status);
        EXPECT_NE(run.err.find(row.why), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Nothing reached the line.
    pollfd far{pty.master, POLLIN, 0};
    EXPECT_EQ(::poll(&far, 1, 0), 0);
}

}  // namespace
}  // namespace zelk::cli::test
