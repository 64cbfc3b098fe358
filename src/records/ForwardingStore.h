#pragma once

// A records store that hands every call on to another one: the base of a store opened later (a
// server that did not answer at start) and of a store that fails some calls on purpose.

#include "records/RecordStore.h"

namespace zelk::records {

class ForwardingStore : public RecordStore {
  public:
    StoreStatus Reachability() override {
        StoreStatus why;
        RecordStore* store = Target(why);
        return store ? store->Reachability() : why;
    }
    StoreStatus Writability() override {
        StoreStatus why;
        RecordStore* store = Target(why);
        return store ? store->Writability() : why;
    }
    void AbandonCalls(std::chrono::milliseconds limit) override {
        if (RecordStore* store = Opened()) store->AbandonCalls(limit);
    }
    ClaimResult ClaimPoolAddress(const AddressPool& pool, std::string_view mac) override {
        ClaimResult failed;
        RecordStore* store = Target(failed.status);
        return store ? store->ClaimPoolAddress(pool, mac) : failed;
    }
    ClaimResult ClaimListAddress(const NetworkSettings& settings, std::string_view mac) override {
        ClaimResult failed;
        RecordStore* store = Target(failed.status);
        return store ? store->ClaimListAddress(settings, mac) : failed;
    }
    StoreStatus MarkAddressSent(std::string_view mac, const Octets& ip) override {
        StoreStatus why;
        RecordStore* store = Target(why);
        return store ? store->MarkAddressSent(mac, ip) : why;
    }
    StoreStatus ReleaseAddress(std::string_view mac, const Octets& ip) override {
        StoreStatus why;
        RecordStore* store = Target(why);
        return store ? store->ReleaseAddress(mac, ip) : why;
    }
    StoreStatus ConfirmAddress(std::string_view mac, const Octets& ip) override {
        StoreStatus why;
        RecordStore* store = Target(why);
        return store ? store->ConfirmAddress(mac, ip) : why;
    }
    MarkResult MarkUnderTest(const UnderTestMark& mark,
                             std::chrono::system_clock::time_point now) override {
        MarkResult failed;
        RecordStore* store = Target(failed.status);
        return store ? store->MarkUnderTest(mark, now) : failed;
    }
    StoreStatus RenewMarks(std::string_view station,
                           std::chrono::system_clock::time_point now) override {
        StoreStatus why;
        RecordStore* store = Target(why);
        return store ? store->RenewMarks(station, now) : why;
    }
    StoreStatus ClearMark(const UnderTestMark& mark) override {
        StoreStatus why;
        RecordStore* store = Target(why);
        return store ? store->ClearMark(mark) : why;
    }
    StoreStatus CommitUnit(const UnitRecord& unit) override {
        StoreStatus why;
        RecordStore* store = Target(why);
        return store ? store->CommitUnit(unit) : why;
    }

  protected:
    // The store the calls go to now; none, with `why` set, when there is none.
    virtual RecordStore* Target(StoreStatus& why) = 0;
    // The store the calls go to, when there is one already, without trying to make one.
    virtual RecordStore* Opened() {
        StoreStatus why;
        return Target(why);
    }
};

}  // namespace zelk::records
