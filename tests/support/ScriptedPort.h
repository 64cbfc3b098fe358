#pragma once

// An in-memory port: every write queues the next scripted reply for reading, so exchanges run
// without a line. A fake millisecond counter advances on every look, so time-outs pass at once.

#include <cstdint>
#include <deque>
#include <vector>

#include "protocol/PortIo.h"

namespace zelk::testing {

class ScriptedPort final : public PortIo {
  public:
    // Queues the bytes that answer the next write; an empty reply means silence.
    void Answer(std::vector<std::uint8_t> reply) { replies_.push_back(std::move(reply)); }

    int Read(std::uint8_t* buffer, std::size_t count) override {
        if (pending_.empty()) return 0;
        for (std::size_t i = 0; i < count && !pending_.empty(); ++i) {
            buffer[i] = pending_.front();
            pending_.pop_front();
        }
        return 1;
    }

    int Write(const std::uint8_t* buffer, std::size_t count) override {
        written.emplace_back(buffer, buffer + count);
        pending_.clear();
        if (!replies_.empty()) {
            pending_.assign(replies_.front().begin(), replies_.front().end());
            replies_.pop_front();
        }
        return 1;
    }

    void WaitForInput(std::uint32_t) override {}

    std::uint32_t Tick() { return now_ += 7; }

    std::vector<std::vector<std::uint8_t>> written;

  private:
    std::deque<std::vector<std::uint8_t>> replies_;
    std::deque<std::uint8_t> pending_;
    std::uint32_t now_ = 0;
};

}  // namespace zelk::testing
