#include "records/PostgresServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <pqxx/pqxx>
#include <sstream>
#include <stdexcept>

namespace zelk::testing {
namespace {

constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin/";
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// A slash would end the host part of a URL, so "/tmp/zelk-pg-ab" becomes "%2Ftmp%2Fzelk-pg-ab",
// which libpq decodes and takes as a socket folder.
std::string Encoded(const std::string& path) {
    std::string out;
    for (const char c : path) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
}

// A file that does not exist reads as empty text; RunTool needs this when initdb fails before
// there is a server.log.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A TCP port of 127.0.0.1 that nothing listens on now: the kernel's choice for port 0.
int FreeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool found = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(probe);
    if (!found) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

}  // namespace

PostgresServer::PostgresServer(bool durable, bool onLoopback) {
    if (!std::filesystem::exists(std::string(kBinaries) + "initdb")) {
        throw std::runtime_error(std::string("PostgreSQL 15 is not installed (no ") + kBinaries +
                                 "initdb): scripts/install-deps installs it");
    }
    char pattern[] = "/tmp/zelk-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    if (::geteuid() == 0 && ::chown(folder_.c_str(), kNobody, kNoGroup) != 0) {
        throw std::runtime_error("cannot hand " + folder_ + " to nobody");
    }
    {
        std::ofstream(folder_ + "/password") << password_ << '\n';
        if (::geteuid() == 0) {
            const std::string file = folder_ + "/password";
            if (::chown(file.c_str(), kNobody, kNoGroup) != 0) {
                throw std::runtime_error("cannot hand the password file to nobody");
            }
        }
    }
    MakeDataFolder();
    if (onLoopback) port_ = FreeLoopbackPort();
    std::ofstream(folder_ + "/data/postgresql.conf", std::ios::app)
        << "listen_addresses = '" << (onLoopback ? "127.0.0.1" : "") << "'\n"
        << "unix_socket_directories = '" << folder_ << "'\n"
        << "port = " << port_ << "\n"
        << "max_connections = 200\n"
        << (durable ? "" : "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n");
    Start();
    pqxx::connection admin(Url("postgres", true));
    pqxx::nontransaction(admin).exec("CREATE DATABASE records");
}

PostgresServer::~PostgresServer() {
    try {
        if (running_) RunTool("pg_ctl", {"-D", folder_ + "/data", "-m", "immediate", "stop"});
    } catch (const std::exception&) {
        // A server that will not stop leaves its folder; nothing more can be done here.
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// initdb costs seconds, so the first server's fresh folder is kept as a template in the build
// tree, and later servers start from a copy of it.
void PostgresServer::MakeDataFolder() const {
    namespace fs = std::filesystem;
    const std::string data = folder_ + "/data";
    const fs::path kept = ZELK_PG_TEMPLATE;
    std::error_code code;
    if (fs::exists(kept / "PG_VERSION", code)) {
        fs::copy(kept, data, fs::copy_options::recursive);
        // PostgreSQL refuses to start on a data folder that is open to all users.
        fs::permissions(data, fs::perms::owner_all);
        if (::geteuid() == 0) {
            if (::chown(data.c_str(), kNobody, kNoGroup) != 0) {
                throw std::runtime_error("cannot hand " + data + " to nobody");
            }
            for (const auto& entry : fs::recursive_directory_iterator(data)) {
                if (::lchown(entry.path().c_str(), kNobody, kNoGroup) != 0) {
                    throw std::runtime_error("cannot hand " + entry.path().string() + " to nobody");
                }
            }
        }
        return;
    }
    RunTool("initdb", {"-D", data, "-U", "zelk", "--pwfile=" + folder_ + "/password",
                       "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "-N"});
    // Another test may be making the template at the same time: each copies to a folder of its
    // own and renames it into place; the loser's copy is dropped.
    const fs::path own = kept.string() + ".tmp-" + std::to_string(::getpid());
    fs::create_directories(kept.parent_path(), code);
    fs::copy(data, own, fs::copy_options::recursive, code);
    // The rename fails when another test's filled template is already there. Errors stay in code
    // and do not throw, since a missing template only costs the next server an initdb.
    if (code || (fs::rename(own, kept, code), code)) fs::remove_all(own, code);
}

std::string PostgresServer::Url(bool withPassword) const {
    return Url("records", withPassword);
}

std::string PostgresServer::Url(const std::string& database, bool withPassword) const {
    return "postgresql://zelk" + (withPassword ? ":" + password_ : std::string()) + "@" +
           Encoded(folder_) + ":" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::LoopbackUrl(bool withPassword) const {
    return "postgresql://zelk" + (withPassword ? ":" + password_ : std::string()) +
           "@127.0.0.1:" + std::to_string(port_) + "/records";
}

void PostgresServer::Stop() {
    // Fast mode drops open connections instead of waiting for clients to leave, and -w returns
    // only once the server is down.
    RunTool("pg_ctl", {"-D", folder_ + "/data", "-m", "fast", "-w", "stop"});
    running_ = false;
}

void PostgresServer::Start() {
    // With -w, pg_ctl waits up to 60 seconds until the server accepts connections, so callers may
    // connect at once; if it fails, RunTool throws and running_ is not set.
    RunTool("pg_ctl",
            {"-D", folder_ + "/data", "-l", folder_ + "/server.log", "-w", "-t", "60", "start"});
    running_ = true;
}

void PostgresServer::RunTool(const std::string& program,
                             const std::vector<std::string>& arguments) const {
    const std::string path = kBinaries + program;
    const std::string output = folder_ + "/" + program + ".out";
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (::geteuid() == 0) {
            // Groups go first: once setuid has given up root, the process may no longer change
            // them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
                ::_exit(126);
            }
        }
        ::setenv("HOME", folder_.c_str(), 1);
        if (::chdir(folder_.c_str()) != 0) ::_exit(125);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(program + " failed: " + ReadAll(output) +
                                 ReadAll(folder_ + "/server.log"));
    }
}

}  // namespace zelk::testing
