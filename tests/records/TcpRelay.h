#pragma once

// A TCP relay in front of the test's PostgreSQL server (which listens on a unix socket only):
// what a pooler or a firewall is on a real line. Stalled, it goes on taking every byte and
// forwards none, both ways: a path that keepalives and TCP's own time-outs cannot tell from a
// slow server.

#include <atomic>
#include <string>
#include <thread>

namespace zelk::testing {

class TcpRelay {
  public:
    // Listens on 127.0.0.1 (a port of its own) and forwards each connection to `unixSocket`.
    explicit TcpRelay(std::string unixSocket);
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;
    ~TcpRelay();

    int Port() const { return port_; }
    // Bytes are taken and dropped from now on; connections stay open.
    void Stall() { stalled_ = true; }
    // The next COMMIT a client sends reaches the server, and then that client's connection ends
    // before the server's answer reaches it: a commit whose outcome the client cannot know.
    void CutAfterNextCommit() { cutAfterCommit_ = true; }

  private:
    void Run();

    std::string target_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> cutAfterCommit_{false};
    std::thread thread_;
};

// `server`'s URL for the store, reached through `relay` on TCP.
std::string RelayedUrl(const std::string& password, const TcpRelay& relay);

}  // namespace zelk::testing
