/*
 * Starts a child process with its standard output on a pipe and wraps that pipe and the process
 * handle, once for Windows and once for POSIX. The constructor gives the child the write end and
 * closes the parent's copy; with that copy open, ReadOutput would never see the output end. Wait
 * reaps the child and clears the handle, which tells the destructor that nothing is left to kill.
 * Kill must therefore come before Wait, while ReadOutput works until destruction.
 */
#include "records/WriterProcess.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

// The header writes the signal as a plain 9, as Windows has no SIGKILL; this ties that number to
// the real one.
static_assert(zelk::testing::WriterProcess::kKilled == 128 + SIGKILL);
#endif

#include <stdexcept>
#include <thread>

namespace zelk::testing {

#ifdef _WIN32

namespace {

// One command-line word as the C runtime splits it again: quoted, backslashes before a quote
// doubled.
std::string Quoted(const std::string& word) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3: two for itself, one to escape the
        // quote. Before other characters the count is unchanged.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

}  // namespace

WriterProcess::WriterProcess(const std::vector<std::string>& arguments) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // STARTF_USESTDHANDLES replaces all three standard handles, so the child needs an inheritable
    // copy of the parent's error handle for its messages to appear.
    HANDLE errors = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE),
                      ::GetCurrentProcess(), &errors, 0, TRUE, DUPLICATE_SAME_ACCESS);

    // The writer sits beside the test program, where CreateProcess looks first.
    std::string commandLine = Quoted(ZELK_RECORDS_WRITER);
    for (const std::string& argument : arguments) commandLine += " " + Quoted(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writeEnd;
    startup.hStdError = errors;
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                     nullptr, nullptr, &startup, &started);
    ::CloseHandle(writeEnd);
    if (errors) ::CloseHandle(errors);
    output_ = readEnd;
    if (!ok) throw std::runtime_error("cannot start " + commandLine);
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
}

WriterProcess::~WriterProcess() {
    if (process_) {
        Kill();
        Wait();
    }
    ::CloseHandle(output_);
}

int WriterProcess::Wait() {
    ::WaitForSingleObject(process_, INFINITE);
    // After Kill this is kKilled, the code given to TerminateProcess, so both platforms report a
    // killed writer alike.
    DWORD status = 0;
    ::GetExitCodeProcess(process_, &status);
    ::CloseHandle(process_);
    process_ = nullptr;
    return static_cast<int>(status);
}

void WriterProcess::Kill() {
    ::TerminateProcess(process_, kKilled);
}

bool WriterProcess::ReadOutput(std::chrono::milliseconds wait, std::string& chunk) {
    chunk.clear();
    // An anonymous pipe has no wait with a time-out: it is looked at every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        DWORD waiting = 0;
        // Peeking fails once the write end is closed and the pipe is drained, so output left by a
        // dead writer is still delivered first.
        if (!::PeekNamedPipe(output_, nullptr, 0, nullptr, &waiting, nullptr)) return false;
        if (waiting > 0) {
            chunk.resize(waiting);
            DWORD got = 0;
            if (!::ReadFile(output_, chunk.data(), waiting, &got, nullptr) || got == 0)
                return false;
            chunk.resize(got);
            return true;
        }
        // Checked after the peek, so a wait of zero still picks up what has already arrived.
        if (std::chrono::steady_clock::now() >= deadline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

#else

WriterProcess::WriterProcess(const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<std::string> all{ZELK_RECORDS_WRITER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `all`, which must not change until the spawn;
    // posix_spawn needs the closing null.
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status =
        ::posix_spawn(&pid_, ZELK_RECORDS_WRITER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    output_ = pipeEnds[0];
    if (status != 0) throw std::runtime_error("cannot start records_writer");
}

WriterProcess::~WriterProcess() {
    // The guard matters: kill with -1 would signal every process the caller may reach.
    if (pid_ > 0) {
        Kill();
        Wait();
    }
    ::close(output_);
}

int WriterProcess::Wait() {
    int status = 0;
    // A signal can interrupt waitpid before the child has ended, so only that error is retried.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // An exit with 3 gives 3; death by SIGKILL gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void WriterProcess::Kill() {
    ::kill(pid_, SIGKILL);
}

bool WriterProcess::ReadOutput(std::chrono::milliseconds wait, std::string& chunk) {
    chunk.clear();
    pollfd entry{output_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
    // An interrupted poll counts as nothing received, possibly before the wait is over.
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    char buffer[256];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    // A closed pipe also makes poll ready, and read then gives 0. Output beyond 256 bytes stays in
    // the pipe for the next call.
    if (got <= 0) return false;
    chunk.assign(buffer, static_cast<std::size_t>(got));
    return true;
}

#endif

}  // namespace zelk::testing
