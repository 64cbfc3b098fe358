#pragma once

// Where a station keeps its units and hands out pool addresses: one interface, filled by the
// in-memory store, SQLite and PostgreSQL. Every call is safe from several fixture threads at once,
// and from several station processes sharing one store.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "records/UnitRecord.h"

namespace zelk::records {

// A pool of consecutive addresses in one subnet, and the settings every unit of it shares.
struct AddressPool {
    Octets first{};
    Octets last{};
    Octets mask{};
    Octets gateway{};
    Octets dns1{};
    Octets dns2{};
};

// What became of a store call, so that a caller knows whether to try it again.
enum class StoreOutcome {
    Done,
    NotSent,     // nothing of it reached the store (a stale connection): safe to retry at once
    OutOfReach,  // the store did not answer in time, or cannot be reached: nothing was done
    InDoubt,     // a commit was sent and its answer lost: it may or may not have been done
    Refused,     // the store answered no; the same call again gets the same answer
    Full,        // the store's disk is full
    ReadOnly,    // the store cannot be written
};

// A store call's outcome and, when it failed, why, naming the store.
struct StoreStatus {
    StoreOutcome outcome = StoreOutcome::Done;
    std::string text;  // empty when done

    bool Done() const { return outcome == StoreOutcome::Done; }
    // Whether nothing was done, so that the same call may simply be made again.
    bool NothingDone() const {
        return outcome == StoreOutcome::NotSent || outcome == StoreOutcome::OutOfReach;
    }
    static StoreStatus Failed(StoreOutcome outcome, std::string text) {
        return StoreStatus{outcome, std::move(text)};
    }
    // A status reads as its text: empty when done.
    friend bool operator==(const StoreStatus& status, std::string_view text) {
        return status.text == text;
    }
    friend std::ostream& operator<<(std::ostream& out, const StoreStatus& status) {
        return out << (status.Done() ? "done" : status.text);
    }
};

struct ClaimResult {
    std::optional<NetworkSettings> settings;  // the unit's settings; none when exhausted or failed
    bool exhausted = false;                   // every address of the pool belongs to another MAC
    StoreStatus status;                       // the store failed: how and why; done otherwise
};

class RecordStore {
  public:
    virtual ~RecordStore() = default;

    // Whether the store answers now: a cheap call, made before every look for a module.
    virtual StoreStatus Reachability() = 0;

    // The pool address of `mac`: the one it was given before, else the lowest free one, held for
    // it from now on so that no other MAC can be given it.
    virtual ClaimResult ClaimPoolAddress(const AddressPool& pool, std::string_view mac) = 0;

    // The module refused the settings: the address returns to the pool, unless it was already
    // this MAC's before this claim (a module confirmed it once; it may still hold it).
    virtual StoreStatus ReleasePoolAddress(const AddressPool& pool, std::string_view mac,
                                           const Octets& ip) = 0;

    // The module accepted the settings, or may have (no reply): the address is the MAC's for good.
    virtual StoreStatus ConfirmPoolAddress(const AddressPool& pool, std::string_view mac,
                                           const Octets& ip) = 0;

    // Writes the whole unit, steps and address included, in one transaction: afterwards either
    // all of it is stored or none.
    virtual StoreStatus CommitUnit(const UnitRecord& unit) = 0;

    // The station is stopping: calls in flight end now as out of reach, and each later call
    // may take at most `limit` (the aborted unit's one attempt to be recorded).
    virtual void AbandonCalls(std::chrono::milliseconds /*limit*/) {}
};

}  // namespace zelk::records
