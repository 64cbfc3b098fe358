#pragma once

// A records store that lives in the station's memory: every unit it was given, every address it
// handed out and every MAC under test, kept until the program ends. It keeps the SQL stores'
// rules (one row per address whatever pool or list gave it, confirmations only of a held
// address), so that what passes against it passes against them. One lock makes each call whole,
// so fixture threads never hand one address to two MACs.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "records/RecordStore.h"

namespace zelk::records {

class MemoryStore final : public RecordStore {
  public:
    StoreStatus Reachability() override;
    StoreStatus Writability() override;
    ClaimResult ClaimPoolAddress(const AddressPool& pool, std::string_view mac) override;
    ClaimResult ClaimListAddress(const NetworkSettings& settings, std::string_view mac) override;
    StoreStatus MarkAddressSent(std::string_view mac, const Octets& ip) override;
    StoreStatus ReleaseAddress(std::string_view mac, const Octets& ip) override;
    StoreStatus ConfirmAddress(std::string_view mac, const Octets& ip) override;
    MarkResult MarkUnderTest(const UnderTestMark& mark,
                             std::chrono::system_clock::time_point now) override;
    StoreStatus RenewMarks(std::string_view station,
                           std::chrono::system_clock::time_point now) override;
    StoreStatus ClearMark(const UnderTestMark& mark) override;
    StoreStatus CommitUnit(const UnitRecord& unit) override;

    // Every unit committed so far, in the order of their commits.
    std::vector<UnitRecord> Units() const;

    // The MAC each held address belongs to.
    std::map<Octets, std::string> Holders() const;

  private:
    struct Holding {
        std::string mac;
        std::chrono::system_clock::time_point claimed;
        bool confirmed = false;  // a module has accepted it: it is the MAC's for good
        bool sent = false;       // its settings went out to a module
        bool fromList = false;
    };
    struct Mark {
        UnderTestMark mark;
        std::chrono::system_clock::time_point renewed;
    };

    StoreStatus NotHeld(const Octets& ip, std::string_view mac) const;

    mutable std::mutex mutex_;
    std::map<Octets, Holding> addresses_;
    std::map<std::string, Mark, std::less<>> marks_;
    std::vector<UnitRecord> units_;
};

}  // namespace zelk::records
