#pragma once

// A real pseudo-terminal standing in for a serial line: the slave is the port under test, the
// master plays the module at the other end.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelk::testing {

class PseudoTerminal {
  public:
    PseudoTerminal() {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        slavePath_ = name;
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal() {
        HangUp();
        ::close(slave_);
    }

    const std::string& SlavePath() const { return slavePath_; }
    // The test's own descriptor on the slave: the same terminal the port under test opens.
    int Slave() const { return slave_; }
    int Master() const { return master_; }

    // Sends bytes as the module would.
    void Send(const std::vector<std::uint8_t>& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t wrote = ::write(master_, bytes.data() + sent, bytes.size() - sent);
            if (wrote <= 0) {
                throw std::runtime_error("write to the master failed");
            }
            sent += static_cast<std::size_t>(wrote);
        }
    }

    // Receives `count` bytes as the module would, or fewer when none arrive for `idleMs`.
    std::vector<std::uint8_t> Receive(std::size_t count, int idleMs = 2000) const {
        std::vector<std::uint8_t> bytes(count);
        std::size_t got = 0;
        while (got < count) {
            pollfd entry{master_, POLLIN, 0};
            if (::poll(&entry, 1, idleMs) <= 0) {
                break;
            }
            const ssize_t n = ::read(master_, bytes.data() + got, count - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

    // The module goes away: the slave sees a hang-up.
    void HangUp() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace zelk::testing
