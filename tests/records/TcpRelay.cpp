/*
 * Accepts TCP connections on the loopback address, opens a unix-socket connection for each and
 * copies bytes both ways from a single background thread. The constructor has the listener and the
 * wake pipe ready before it starts the thread; the destructor writes to that pipe to end it.
 * Connection pairs belong to the thread alone, and the two atomic switches are how a test changes
 * its behaviour while it runs: one drops what is read, the other ends a connection after a COMMIT
 * has gone through.
 */
#include "records/TcpRelay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zelk::testing {
namespace {

// The caller owns the descriptor returned; on failure it is closed here and -1 is given.
int ConnectUnix(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied into a zeroed structure, so the path always ends in a
    // null.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies what `from` has to `to`; false when `from` ended or failed. `commitSeen` is set when
// what went across holds a COMMIT.
bool Forward(int from, int to, bool drop, bool* commitSeen = nullptr) {
    char buffer[16384];
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0) return false;
    if (commitSeen) {
        *commitSeen = std::string_view(buffer, static_cast<std::size_t>(got)).find("COMMIT") !=
                      std::string_view::npos;
    }
    // Dropping comes after the read: the sender's bytes are taken, so its writes do not block, and
    // the pair counts as alive.
    if (drop) return true;
    // A write may take only part: if 10,000 of 16,384 bytes go out, the next round sends the
    // remaining 6,384 from there.
    for (ssize_t sent = 0; sent < got;) {
        const ssize_t wrote = ::write(to, buffer + sent, static_cast<std::size_t>(got - sent));
        if (wrote <= 0) return false;
        sent += wrote;
    }
    return true;
}

}  // namespace

TcpRelay::TcpRelay(std::string unixSocket) : target_(std::move(unixSocket)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel pick a free one; getsockname then reads back which
    // it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(wake_) != 0) {
        throw std::runtime_error("cannot start the TCP relay");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since Run uses the listener and the pipe without a lock.
    thread_ = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
    [[maybe_unused]] const auto wrote = ::write(wake_[1], "x", 1);
    // The descriptors may be closed only after the thread has stopped polling them.
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void TcpRelay::Run() {
    struct Pair {
        int client;
        int server;
    };
    std::vector<Pair> pairs;
    for (;;) {
        // Rebuilt every round in a fixed order: the wake pipe, the listener, then two entries for
        // each pair, client before server.
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Pair& pair : pairs) {
            watched.push_back({pair.client, POLLIN, 0});
            watched.push_back({pair.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;
        if (watched[0].revents != 0) break;
        // Pairs accepted in this round have no entry in `watched`, so reading theirs would run
        // past its end.
        const std::size_t polled = pairs.size();
        if (watched[1].revents != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? ConnectUnix(target_) : -1;
            if (server >= 0) {
                pairs.push_back({client, server});
            } else if (client >= 0) {
                ::close(client);
            }
        }
        std::vector<Pair> open;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const Pair pair = pairs[i];
            if (i >= polled) {  // accepted just now: polled next time
                open.push_back(pair);
                continue;
            }
            // Pair 0 has entries 2 and 3, pair 1 has 4 and 5.
            const short fromClient = watched[2 + 2 * i].revents;
            const short fromServer = watched[3 + 2 * i].revents;
            bool alive = true;
            bool commitSeen = false;
            // A hang-up or an error also sets revents; the read then finds the end or fails, and
            // the pair is closed.
            if (fromClient != 0) alive = Forward(pair.client, pair.server, stalled_, &commitSeen);
            // The switch is tested last, so only a forwarded COMMIT can use it up, and the
            // exchange makes it work once.
            if (alive && commitSeen && cutAfterCommit_.exchange(false)) {
                // The server gets the COMMIT and a moment to carry it out; its answer is lost.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                alive = false;
            }
            if (alive && fromServer != 0) alive = Forward(pair.server, pair.client, stalled_);
            if (alive) {
                open.push_back(pair);
            } else {
                ::close(pair.client);
                ::close(pair.server);
            }
        }
        pairs = std::move(open);
    }
    // Leaving the loop keeps the current pairs open, so they are closed here.
    for (const Pair& pair : pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
}

// The password goes in without percent-encoding, so it must hold no characters that a URL
// reserves, such as @ or /.
std::string RelayedUrl(const std::string& password, const TcpRelay& relay) {
    return "postgresql://zelk:" + password + "@127.0.0.1:" + std::to_string(relay.Port()) +
           "/records";
}

}  // namespace zelk::testing
