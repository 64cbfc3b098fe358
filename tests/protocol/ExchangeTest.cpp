// One whole exchange through SendFrame on a line with a simulated clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/ModuleProtocol.h"
#include "support/MemoryConsole.h"

namespace zelk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A line whose module bytes arrive at set times of a simulated millisecond clock that only
// waiting advances: a wait ends at the next arrival or after the time asked, whichever is first.
class TimedLine final : public PortIo {
  public:
    struct Arrival {
        std::uint32_t atMs;
        Bytes bytes;
    };

    int Read(std::uint8_t* buffer, std::size_t count) override {
        const int read = ReadWaiting(buffer, count);
        return read > 0 ? 1 : read;
    }
    int ReadWaiting(std::uint8_t* buffer, std::size_t count) override {
        Arrive();
        std::size_t read = 0;
        for (; read < count && !queued_.empty(); ++read) {
            buffer[read] = queued_.front();
            queued_.pop_front();
        }
        return static_cast<int>(read);
    }
    int Write(const std::uint8_t* buffer, std::size_t count) override {
        written.emplace_back(buffer, buffer + count);
        return writeFails ? -3 : 1;
    }
    void WaitForInput(std::uint32_t milliseconds) override {
        Arrive();
        if (!queued_.empty()) return;
        const std::uint32_t until = now + milliseconds;
        now = arrivals.empty() ? until : std::min(until, arrivals.front().atMs);
        Arrive();
    }

    std::deque<Arrival> arrivals;  // in the order of their times
    std::vector<Bytes> written;
    bool writeFails = false;
    std::uint32_t now = 0;

  private:
    void Arrive() {
        while (!arrivals.empty() && arrivals.front().atMs <= now) {
            queued_.insert(queued_.end(), arrivals.front().bytes.begin(),
                           arrivals.front().bytes.end());
            arrivals.pop_front();
        }
    }
    std::deque<std::uint8_t> queued_;
};

// A frame that never got out is a port error at once, not a wait for a reply that cannot come.
TEST(Exchange, AFailedWriteIsAPortErrorAtOnce) {
    MemoryConsole console;
    TimedLine line;
    line.writeFails = true;
    ModuleProtocol protocol(console, line, [&line] { return line.now; });

    EXPECT_EQ(protocol.SendVersionCheck(), ResultPortError);
    EXPECT_EQ(line.now, 0u);
    EXPECT_EQ(line.written.size(), 1u);
    EXPECT_EQ(console.tx.lines,
              std::vector<std::string>{"Version Check Command >> 02 A0 00 A2 03 "});
    EXPECT_TRUE(console.rx.lines.empty());
}

}  // namespace
}  // namespace zelk
