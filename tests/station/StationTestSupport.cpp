#include "StationTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>

#include "Faults.h"

extern char** environ;

namespace zelk::station::test {
namespace {

namespace fs = std::filesystem;

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Reads what either pipe holds now, waiting at most `ms`; false once both have ended.
bool ReadSome(int& out, int& err, std::string& outText, std::string& errText, int ms) {
    std::array<pollfd, 2> fds{pollfd{out, POLLIN, 0}, pollfd{err, POLLIN, 0}};
    std::array<std::string*, 2> texts{&outText, &errText};
    std::array<int*, 2> ends{&out, &err};
    if (out < 0 && err < 0) return false;
    if (::poll(fds.data(), fds.size(), ms) <= 0) return true;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            texts[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
            ::close(fds[i].fd);
            *ends[i] = -1;
        }
    }
    return true;
}

}  // namespace

std::vector<Json> StationRun::Units() const {
    std::vector<Json> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(Json::parse(line));
    return lines;
}

RackModule::RackModule(int index, sim::SimulatorSettings settings) : module(settings) {
    module.Update(
        [index](sim::SimulatorSettings& s) { s.values.mac[5] = static_cast<std::uint8_t>(index); });
    module.OnExchange([this](const Bytes& command, const Bytes&) {
        std::lock_guard lock(mutex_);
        ++frames_;
        if (faultCode_ != 0 && command.size() > 1 && command[1] == faultCode_) {
            faultCode_ = 0;
            Fault(faultWords_);
        }
    });
    std::string error;
    EXPECT_TRUE(module.Start(error)) << error;
}

RackModule::~RackModule() {
    module.Stop();
}

void RackModule::FaultFrom(std::uint8_t code, const std::string& words) {
    std::lock_guard lock(mutex_);
    faultCode_ = code;
    faultWords_ = words;
}

void RackModule::Fault(const std::string& words) {
    module.Update([&](sim::SimulatorSettings& s) {
        std::string error;
        EXPECT_TRUE(sim::ApplyFault(s.faults, words, error)) << error;
    });
}

std::size_t RackModule::FramesSeen() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

Rack::Rack(int count, std::uint32_t ledMs) {
    char pattern[] = "/tmp/zelk-station-test.XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    ports = root / "ports";
    fs::create_directories(ports);
    for (int i = 0; i < count; ++i) {
        sim::SimulatorSettings settings;
        settings.ledMs = ledMs;
        modules.push_back(std::make_unique<RackModule>(i + 1, settings));
        Relink(i);
    }
}

Rack::~Rack() {
    modules.clear();
    fs::remove_all(root);
}

fs::path Rack::Write(const std::string& name, const std::string& text) const {
    std::ofstream(root / name, std::ios::binary) << text;
    return root / name;
}

std::vector<std::string> Rack::PortArgs(int count) const {
    std::vector<std::string> args;
    const int n = count > 0 ? count : static_cast<int>(modules.size());
    for (int i = 0; i < n; ++i) {
        args.push_back("--port");
        args.push_back("COM" + std::to_string(i + 1));
    }
    return args;
}

void Rack::Relink(int index) {
    const fs::path link = ports / ("COM" + std::to_string(index + 1));
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(modules[index]->module.SlavePath(), link);
}

StationChild::StationChild(const std::vector<std::string>& args, const fs::path& ports,
                           const std::string& program) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("ZELK_QRT_PORTS=") && !text.starts_with("XDG_DATA_HOME="))
            env.emplace_back(text);
    }
    env.push_back("ZELK_QRT_PORTS=" + ports.string());
    // The default records store lives in the rack's folder, never in the user's own.
    env.push_back("XDG_DATA_HOME=" + (ports.parent_path() / "data").string());
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    int outPipe[2];
    int errPipe[2];
    EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                            envPointers.data()),
              0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    pid_ = pid;
    out_ = outPipe[0];
    err_ = errPipe[0];
}

StationChild::~StationChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void StationChild::Signal(int signal) const {
    ::kill(pid_, signal);
}

bool StationChild::WaitForEvent(const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (errText_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!ReadSome(out_, err_, outText_, errText_, 100)) return false;
    }
    return true;
}

void StationChild::StopReadingOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

StationRun StationChild::Finish() {
    while (ReadSome(out_, err_, outText_, errText_, 30000)) {
    }
    StationRun run;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = outText_;
    run.err = errText_;
    return run;
}

fs::path Rack::DefaultStore() const {
    return root / "data" / "zelk-qrt-master" / "records.sqlite";
}

StationRun RunStation(const std::vector<std::string>& args, const fs::path& ports) {
    return StationChild(args, ports).Finish();
}

}  // namespace zelk::station::test
