#pragma once

// A records store that lives in the station's memory: every unit it was given and every pool
// address it handed out, kept until the program ends. One lock makes each call whole, so fixture
// threads never hand one address to two MACs.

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
    ClaimResult ClaimPoolAddress(const AddressPool& pool, std::string_view mac) override;
    StoreStatus ReleasePoolAddress(const AddressPool& pool, std::string_view mac,
                                   const Octets& ip) override;
    StoreStatus ConfirmPoolAddress(const AddressPool& pool, std::string_view mac,
                                   const Octets& ip) override;
    StoreStatus CommitUnit(const UnitRecord& unit) override;

    // Every unit committed so far, in the order of their commits.
    std::vector<UnitRecord> Units() const;

  private:
    struct Holding {
        std::string mac;
        bool confirmed = false;  // a module has accepted it: it is the MAC's for good
    };
    using PoolKey = std::pair<Octets, Octets>;  // the pool's ends

    mutable std::mutex mutex_;
    std::map<PoolKey, std::map<Octets, Holding>> pools_;
    std::vector<UnitRecord> units_;
};

}  // namespace zelk::records
