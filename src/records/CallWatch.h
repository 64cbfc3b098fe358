#pragma once

// The station's own deadline on each call to a server. Keepalives and the server's time-outs
// cannot see a path that takes bytes and forwards none (a pooler or relay whose backend died);
// this watch can: a call still running at its deadline has its socket cut, so it returns at once
// as out of reach, and its connection is dropped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace zelk::records {

class CallWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // `limit`: how long one call may take.
    explicit CallWatch(Clock::duration limit);
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;
    ~CallWatch();

    // One call, watched from construction to destruction.
    class Call {
      public:
        Call(CallWatch& watch, int socket);
        // A call allowed `limit` (never more than the watch's limit after AbandonCalls).
        Call(CallWatch& watch, int socket, Clock::duration limit);
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        ~Call();
        // Whether the watch cut the call's socket: it overran, or every call was abandoned.
        bool Cut() const;
        // Whether it was cut because every call was abandoned, not for overrunning.
        bool Abandoned() const;

      private:
        CallWatch& watch_;
        std::uint64_t id_;
    };

    // Ctrl-C: every call in flight is cut now, and each later one gets at most `limit`. Only
    // the first time cuts: a call made after it is an attempt the stopping station allows.
    void AbandonCalls(Clock::duration limit);

    Clock::duration Limit() const;

  private:
    struct Watched {
        int socket;
        Clock::time_point deadline;
        bool cut = false;
        bool abandoned = false;
    };

    void Run();
    void CutLocked(Watched& call);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Watched> calls_;
    std::uint64_t nextId_ = 0;
    Clock::duration limit_;
    bool stopping_ = false;
    bool abandoned_ = false;
    std::thread thread_;
};

}  // namespace zelk::records
