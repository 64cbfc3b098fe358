/*
 * Repeats a unit's store calls while the store gives no usable answer. Claims, marks, renewals and
 * the commit run through Retried(), which takes the status out of the result and asks AgainAfter()
 * whether to pause and try again. These calls share spent_, which is never reset, so a long outage
 * in one leaves less waiting for the next. When the waiting ends without an answer, the caller
 * gets the last failed result unchanged.
 */
#include "station/StoreWait.h"

#include <algorithm>

namespace zelk::station {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// These overloads let Retried() treat the three result types alike. They return a reference into
// the result, which must outlive it.
const records::StoreStatus& StatusOf(const records::StoreStatus& status) {
    return status;
}
const records::StoreStatus& StatusOf(const records::ClaimResult& claim) {
    return claim.status;
}
const records::StoreStatus& StatusOf(const records::MarkResult& mark) {
    return mark.status;
}

}  // namespace

WaitingStore::WaitingStore(records::RecordStore& store, std::chrono::milliseconds budget,
                           LoopClock& clock, Hooks hooks)
    : store_(store), budget_(budget), clock_(clock), hooks_(std::move(hooks)) {}

bool WaitingStore::AgainAfter(const records::StoreStatus& status) {
    // With a zero budget this refuses at once, before the retrying hook is called.
    if (spent_ >= budget_ || hooks_.stopping()) return false;
    waiting_ = true;
    hooks_.retrying(status.text);
    // Each wait twice the one before, never past the budget.
    const milliseconds pause = std::min(nextPause_, budget_ - spent_);
    // With a budget of 1000 ms and calls that fail instantly, the pauses are 250, 500 and 250 ms:
    // the third is cut from 1000 to what is left, and one last call follows it.
    nextPause_ = std::min(nextPause_ * 2, kStoreRetryMax);
    clock_.Pause(pause, hooks_.stopping);
    spent_ += pause;
    return !hooks_.stopping();
}

template <typename Call>
auto WaitingStore::Retried(Call call) {
    for (;;) {
        const Clock::time_point started = Clock::now();
        auto result = call();
        const records::StoreStatus& status = StatusOf(result);
        const bool again = status.NothingDone() || status.outcome == records::StoreOutcome::InDoubt;
        if (!again) {
            // An answer of any other kind, a refusal included, ends the wait: the back-off starts
            // over, but the budget already spent stays spent.
            if (waiting_) {
                waiting_ = false;
                nextPause_ = kStoreRetryFirst;
                hooks_.resumed();
            }
            return result;
        }
        // Once waiting, the time in each failed call counts too (a dead link's deadline).
        if (waiting_) spent_ += std::chrono::duration_cast<milliseconds>(Clock::now() - started);
        // Giving up after a pause leaves waiting_ set, so a later call that gets its answer still
        // reports resumed().
        if (!AgainAfter(status)) return result;
    }
}

records::StoreStatus WaitingStore::Reachability() {
    return store_.Reachability();
}

records::StoreStatus WaitingStore::Writability() {
    return store_.Writability();
}

records::ClaimResult WaitingStore::ClaimPoolAddress(const records::AddressPool& pool,
                                                    std::string_view mac) {
    return Retried([&] { return store_.ClaimPoolAddress(pool, mac); });
}

records::ClaimResult WaitingStore::ClaimListAddress(const records::NetworkSettings& settings,
                                                    std::string_view mac) {
    return Retried([&] { return store_.ClaimListAddress(settings, mac); });
}

records::StoreStatus WaitingStore::MarkAddressSent(std::string_view mac,
                                                   const records::Octets& ip) {
    return Retried([&] { return store_.MarkAddressSent(mac, ip); });
}

records::StoreStatus WaitingStore::ReleaseAddress(std::string_view mac, const records::Octets& ip) {
    return Retried([&] { return store_.ReleaseAddress(mac, ip); });
}

records::StoreStatus WaitingStore::ConfirmAddress(std::string_view mac, const records::Octets& ip) {
    return Retried([&] { return store_.ConfirmAddress(mac, ip); });
}

records::MarkResult WaitingStore::MarkUnderTest(const records::UnderTestMark& mark,
                                                std::chrono::system_clock::time_point now) {
    // A mark made again after a wait carries the time it is made at, not the first try's: the
    // other stations judge a mark's life by it.
    const Clock::time_point first = Clock::now();
    // The steady clock measures the delay, so a change of the system time cannot distort it: a try
    // made 3 s after the first carries `now` plus 3 s.
    return Retried([&] {
        return store_.MarkUnderTest(
            mark, now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            Clock::now() - first));
    });
}

records::StoreStatus WaitingStore::RenewMarks(std::string_view station,
                                              std::chrono::system_clock::time_point now) {
    return Retried([&] { return store_.RenewMarks(station, now); });
}

records::StoreStatus WaitingStore::ClearMark(const records::UnderTestMark& mark) {
    return Retried([&] { return store_.ClearMark(mark); });
}

records::StoreStatus WaitingStore::CommitUnit(const records::UnitRecord& unit) {
    return Retried([&] { return store_.CommitUnit(unit); });
}

void WaitingStore::AbandonCalls(std::chrono::milliseconds limit) {
    store_.AbandonCalls(limit);
}

}  // namespace zelk::station
