/*
 * Runs the command-line program as a child process and gathers what it prints, and hosts the
 * simulated module that the child talks to. RunCli does a whole run in one call, while CliChild
 * splits it so that a test can send a signal in between; both go through Spawn, Drain and WaitFor
 * in that order. Draining comes before waiting because a child blocked on a full pipe would never
 * exit. SimulatedPort records command frames from the module's callback, and mutex_ guards the
 * frame list and the one-shot fault flag it shares with the test's thread.
 */
#include "CliTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "Faults.h"

extern char** environ;

namespace zelk::cli::test {
namespace {

namespace fs = std::filesystem;

// The environment of this process with ZELK_QRT_PORTS replaced.
std::vector<std::string> ChildEnvironment(const fs::path& portsDirectory) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // rfind at position 0 is a "starts with" test. The "=" in the prefix keeps a longer name
        // such as ZELK_QRT_PORTS_X, and dropping the inherited entry avoids two entries of the
        // same name.
        if (std::string(*entry).rfind("ZELK_QRT_PORTS=", 0) != 0) env.emplace_back(*entry);
    }
    env.push_back("ZELK_QRT_PORTS=" + portsDirectory.string());
    return env;
}

// The pointers borrow the strings' storage, so `texts` must outlive them unchanged. The closing
// null marks the end of the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program; its stdout and stderr come back on pipes unless descriptors are given for
// them (then `out` or `err` is -1).
int Spawn(const std::vector<std::string>& args, const fs::path& portsDirectory, int stderrFd,
          int stdoutFd, int& out, int& err) {
    std::vector<std::string> argv{ZELK_QRT_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = ChildEnvironment(portsDirectory);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (stdoutFd < 0) {
        // Close-on-exec keeps the original pipe ends out of the started program; the copies that
        // dup2 makes on 1 and 2 don't carry the flag and stay open.
        EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    }
    if (stderrFd < 0) {
        EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, stdoutFd < 0 ? outPipe[1] : stdoutFd, 1);
    ::posix_spawn_file_actions_adddup2(&actions, stderrFd < 0 ? errPipe[1] : stderrFd, 2);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                            envPointers.data()),
              0);
    ::posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write ends, or the read ends would never report end of file
    // after the child exits.
    if (stdoutFd < 0) {
        ::close(outPipe[1]);
        out = outPipe[0];
    } else {
        out = -1;
    }
    if (stderrFd < 0) {
        ::close(errPipe[1]);
        err = errPipe[0];
    } else {
        err = -1;
    }
    return pid;
}

// Reads both pipes to their end, so a child that fills one is never stuck.
void Drain(int out, int err, std::string& outText, std::string& errText) {
    // poll ignores an entry whose descriptor is -1, so a stream sent elsewhere takes no part, and
    // with both at -1 the loop is skipped.
    std::array<pollfd, 2> fds{pollfd{out, POLLIN, 0}, pollfd{err, POLLIN, 0}};
    std::array<std::string*, 2> texts{&outText, &errText};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds.data(), fds.size(), 30000) <= 0) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up may arrive alone, and the read
            // then returns 0 and retires the pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
}

int WaitFor(int pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives 3; a child ended by SIGKILL gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream stream(text);
    // A final newline adds no extra line, but a blank line in between makes Json::parse throw.
    for (std::string line; std::getline(stream, line);) lines.push_back(Json::parse(line));
    return lines;
}

std::vector<Json> CliRun::JsonLines() const {
    return test::JsonLines(out);
}

CliRun RunCli(const std::vector<std::string>& args, const fs::path& portsDirectory, int stderrFd,
              int stdoutFd) {
    CliRun run;
    int out = -1;
    int err = -1;
    const int pid = Spawn(args, portsDirectory, stderrFd, stdoutFd, out, err);
    Drain(out, err, run.out, run.err);
    run.status = WaitFor(pid);
    return run;
}

CliChild::CliChild(const std::vector<std::string>& args, const fs::path& portsDirectory) {
    // Nothing reads the pipes until Finish, so a child that prints more than they hold blocks
    // until then.
    pid_ = Spawn(args, portsDirectory, -1, -1, out_, err_);
}

CliChild::~CliChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        WaitFor(pid_);
    }
}

void CliChild::Signal(int signal) const {
    ::kill(pid_, signal);
}

CliRun CliChild::Finish() {
    CliRun run;
    Drain(out_, err_, run.out, run.err);
    run.status = WaitFor(pid_);
    // Tells the destructor that the child is already reaped; its number may by now belong to
    // another process.
    pid_ = -1;
    return run;
}

SimulatedPort::SimulatedPort(sim::SimulatorSettings settings) : module(settings) {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/zelk-cli-test.XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    ports = root / "ports";
    fs::create_directories(ports);
    // Registered before Start so that no frame goes unrecorded.
    module.OnExchange([this](const Bytes& command, const Bytes&) {
        std::lock_guard lock(mutex_);
        frames_.push_back(command);
        framed_.notify_all();
        // On the serving thread, between this reply and the next frame.
        if (std::exchange(faultOnce_, false))
            module.Update([](sim::SimulatorSettings& s) { s.faults = {}; });
    });
    std::string error;
    EXPECT_TRUE(module.Start(error)) << error;
    fs::create_symlink(module.SlavePath(), ports / "COM3");
}

SimulatedPort::~SimulatedPort() {
    // mutex_ and frames_ are declared after module, so they are destroyed before it; stopping here
    // comes ahead of that, as the callback uses them.
    module.Stop();
    fs::remove_all(root);
}

sim::SimulatorSettings SimulatedPort::QuickModule() {
    sim::SimulatorSettings settings;
    settings.ledMs = 20;
    return settings;
}

void SimulatedPort::Fault(const std::string& words) {
    module.Update([&](sim::SimulatorSettings& s) {
        std::string error;
        EXPECT_TRUE(sim::ApplyFault(s.faults, words, error)) << error;
    });
}

// The callback resets the whole fault set, so faults added earlier through Fault go with this one.
void SimulatedPort::FaultOnce(const std::string& words) {
    Fault(words);
    std::lock_guard lock(mutex_);
    faultOnce_ = true;
}

std::vector<Bytes> SimulatedPort::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<Bytes> SimulatedPort::AwaitFrames(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // The wait releases mutex_ so the callback can add frames, and returns at once if enough are
    // there already.
    if (!framed_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return frames_.size() >= count; })) {
        ADD_FAILURE() << "the module noted " << frames_.size() << " frames, not " << count;
    }
    // After a timeout this holds fewer than `count` frames, so check the size before indexing.
    return frames_;
}

}  // namespace zelk::cli::test
