#pragma once

// A unit's store calls while its store goes away and comes back: each call that did nothing
// because the store was out of reach (or whose commit is still in doubt) is made again, with
// back-off, until the store answers or the unit's one budget (--store-wait) is spent. Every call
// the unit makes is safe to make again: claims give a MAC the address it holds, marks and
// confirmations are idempotent, and a commit carries the unit's id.

#include <chrono>
#include <functional>
#include <string>

#include "records/RecordStore.h"
#include "station/FixtureLoop.h"

namespace zelk::station {

// The first wait between two tries of a call, doubled each time up to kStoreRetryMax.
inline constexpr std::chrono::milliseconds kStoreRetryFirst{250};
inline constexpr std::chrono::milliseconds kStoreRetryMax{4000};

class WaitingStore final : public records::RecordStore {
  public:
    struct Hooks {
        std::function<bool()> stopping;
        // A call is to be made again: why it failed. The display shows "retrying (why)".
        std::function<void(const std::string&)> retrying;
        // The store answered again after a retry.
        std::function<void()> resumed;
    };

    // `budget`: how long the unit may wait in all, counted from its first failed call; zero
    // makes every call once.
    WaitingStore(records::RecordStore& store, std::chrono::milliseconds budget, LoopClock& clock,
                 Hooks hooks);

    records::StoreStatus Reachability() override;
    records::StoreStatus Writability() override;
    records::ClaimResult ClaimPoolAddress(const records::AddressPool& pool,
                                          std::string_view mac) override;
    records::ClaimResult ClaimListAddress(const records::NetworkSettings& settings,
                                          std::string_view mac) override;
    records::StoreStatus MarkAddressSent(std::string_view mac, const records::Octets& ip) override;
    records::StoreStatus ReleaseAddress(std::string_view mac, const records::Octets& ip) override;
    records::StoreStatus ConfirmAddress(std::string_view mac, const records::Octets& ip) override;
    records::MarkResult MarkUnderTest(const records::UnderTestMark& mark,
                                      std::chrono::system_clock::time_point now) override;
    records::StoreStatus RenewMarks(std::string_view station,
                                    std::chrono::system_clock::time_point now) override;
    records::StoreStatus ClearMark(const records::UnderTestMark& mark) override;
    records::StoreStatus CommitUnit(const records::UnitRecord& unit) override;
    void AbandonCalls(std::chrono::milliseconds limit) override;

  private:
    // Whether the call that failed with `status` is to be made again, after the back-off (waited
    // here): not once the budget is spent or the station is stopping.
    bool AgainAfter(const records::StoreStatus& status);
    template <typename Call>
    auto Retried(Call call);

    records::RecordStore& store_;
    std::chrono::milliseconds budget_;
    LoopClock& clock_;
    Hooks hooks_;
    std::chrono::milliseconds spent_{0};  // of the budget, from the first failure on
    std::chrono::milliseconds nextPause_ = kStoreRetryFirst;
    bool waiting_ = false;  // the latest call failed and is being made again
};

}  // namespace zelk::station
