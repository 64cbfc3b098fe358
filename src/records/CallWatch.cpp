/*
 * Runs one background thread that cuts the socket of a call still registered at its deadline. A
 * Call enters itself in the shared table when constructed and wakes the thread, which sleeps until
 * the earliest deadline among calls not yet cut; its destructor takes the entry out. One mutex
 * guards the table, the limit and both flags. A Call refers to the watch, so it must end first.
 */
#include "records/CallWatch.h"

#include <algorithm>

#include "records/ServerSocket.h"

namespace zelk::records {

CallWatch::CallWatch(Clock::duration limit) : limit_(limit), thread_([this] { Run(); }) {}

CallWatch::~CallWatch() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

CallWatch::Call::Call(CallWatch& watch, int socket) : Call(watch, socket, Clock::duration::max()) {}

CallWatch::Call::Call(CallWatch& watch, int socket, Clock::duration limit) : watch_(watch) {
    {
        const std::lock_guard lock(watch_.mutex_);
        id_ = watch_.nextId_++;
        // The largest duration stands for "no limit given" and is replaced here, since adding it
        // to the present time would overflow.
        const Clock::duration allowed =
            limit == Clock::duration::max() || watch_.abandoned_ ? watch_.limit_ : limit;
        watch_.calls_.emplace(id_, Watched{socket, Clock::now() + allowed});
    }
    watch_.changed_.notify_all();
}

CallWatch::Call::~Call() {
    // Sockets are cut under this same mutex, so once the entry is gone the watch no longer touches
    // the socket number.
    const std::lock_guard lock(watch_.mutex_);
    watch_.calls_.erase(id_);
}

bool CallWatch::Call::Cut() const {
    const std::lock_guard lock(watch_.mutex_);
    const auto found = watch_.calls_.find(id_);
    return found != watch_.calls_.end() && found->second.cut;
}

bool CallWatch::Call::Abandoned() const {
    const std::lock_guard lock(watch_.mutex_);
    const auto found = watch_.calls_.find(id_);
    return found != watch_.calls_.end() && found->second.abandoned;
}

void CallWatch::AbandonCalls(Clock::duration limit) {
    const std::lock_guard lock(mutex_);
    limit_ = std::min(limit_, limit);
    if (abandoned_) return;
    abandoned_ = true;
    for (auto& [id, call] : calls_) {
        // Must come before CutLocked, which sets `cut`: a call already cut for overrunning does
        // not count as abandoned.
        if (!call.cut) call.abandoned = true;
        CutLocked(call);
    }
}

CallWatch::Clock::duration CallWatch::Limit() const {
    const std::lock_guard lock(mutex_);
    return limit_;
}

void CallWatch::CutLocked(Watched& call) {
    if (call.cut) return;
    call.cut = true;
    CutSocket(call.socket);
}

void CallWatch::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto next = Clock::time_point::max();
        const auto now = Clock::now();
        for (auto& [id, call] : calls_) {
            if (call.cut) continue;
            if (call.deadline <= now) {
                CutLocked(call);
            } else {
                next = std::min(next, call.deadline);
            }
        }
        if (next == Clock::time_point::max()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, next);
        }
    }
}

}  // namespace zelk::records
