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
    static StoreStatus Failed(StoreOutcome kind, std::string why) {
        return StoreStatus{kind, std::move(why)};
    }
    // A status reads as its text: empty when done.
    friend bool operator==(const StoreStatus& status, std::string_view expected) {
        return status.text == expected;
    }
    friend std::ostream& operator<<(std::ostream& out, const StoreStatus& status) {
        return out << (status.Done() ? "done" : status.text);
    }
};

// Who an address belongs to, and since when: what a refused claim names.
struct AddressHolder {
    std::string mac;
    std::chrono::system_clock::time_point since{};
};

struct ClaimResult {
    std::optional<NetworkSettings> settings;  // the unit's settings; none when exhausted or failed
    bool exhausted = false;                   // every address of the pool belongs to another MAC
    // The claim found the address free, or held for this MAC by an earlier claim whose settings
    // never went out: only then may it go back when the module plainly refuses it.
    bool fresh = false;
    // A list's address that the store gave to another MAC: the claim is refused.
    std::optional<AddressHolder> heldBy;
    StoreStatus status;  // the store failed: how and why; done otherwise
};

// A module under test on a fixture: its MAC, the station and port it sits on, and the unit.
struct UnderTestMark {
    std::string mac;
    std::string station;
    std::string port;  // "COM03", or the device path
    std::string unitId;
};

struct MarkResult {
    // The live mark of another fixture that holds the MAC: the new mark was not made.
    std::optional<UnderTestMark> heldBy;
    StoreStatus status;
};

// A mark not renewed for this long belongs to a station that has gone: it is taken over.
inline constexpr std::chrono::seconds kMarkLifetime{10};

// Whether the mark `held`, last renewed at `renewed`, keeps `wanted` from being made at `now`:
// while it lives and another fixture (station and port) holds it.
inline bool MarkHoldsOff(const UnderTestMark& held, std::chrono::system_clock::time_point renewed,
                         const UnderTestMark& wanted, std::chrono::system_clock::time_point now) {
    const bool live = renewed >= now - kMarkLifetime;
    return live && (held.station != wanted.station || held.port != wanted.port);
}

class RecordStore {
  public:
    virtual ~RecordStore() = default;

    // Whether the store answers now: a cheap call, made before every look for a module.
    virtual StoreStatus Reachability() = 0;

    // Whether the store takes a write now: one small write in a transaction of its own (and on
    // SQLite room on the disk for a unit), made before each unit, so that a full disk or a
    // read-only store is found before anything is sent to a module.
    virtual StoreStatus Writability() = 0;

    // The pool address of `mac`: the one it was given before, else the lowest free one, held for
    // it from now on so that no other MAC can be given it. An address any list gave away counts
    // as taken.
    virtual ClaimResult ClaimPoolAddress(const AddressPool& pool, std::string_view mac) = 0;

    // A unit list's address for `mac`, held for it from now on; refused (heldBy) when the store
    // gave it to another MAC, from any list or pool.
    virtual ClaimResult ClaimListAddress(const NetworkSettings& settings, std::string_view mac) = 0;

    // The settings for `ip` are about to go out to the module: from now on the address stays
    // with `mac` whatever happens, a killed station included.
    virtual StoreStatus MarkAddressSent(std::string_view mac, const Octets& ip) = 0;

    // The module plainly refused the settings of a fresh claim: the address becomes free again,
    // unless a module confirmed it once.
    virtual StoreStatus ReleaseAddress(std::string_view mac, const Octets& ip) = 0;

    // The module accepted the settings, or may have (no reply): the address is the MAC's for
    // good. A list's address confirmed frees the other list addresses the MAC held (a list row
    // that moved it to a new address).
    virtual StoreStatus ConfirmAddress(std::string_view mac, const Octets& ip) = 0;

    // Marks `mark.mac` as under test on the mark's fixture, taking over a mark that was not
    // renewed for kMarkLifetime, or that the same station and port held (a station restarted
    // after a crash). Refused (heldBy) while another fixture's mark lives.
    virtual MarkResult MarkUnderTest(const UnderTestMark& mark,
                                     std::chrono::system_clock::time_point now) = 0;

    // Renews every mark of `station`.
    virtual StoreStatus RenewMarks(std::string_view station,
                                   std::chrono::system_clock::time_point now) = 0;

    // The module has left its fixture (or another is in it): its mark goes.
    virtual StoreStatus ClearMark(const UnderTestMark& mark) = 0;

    // Writes the whole unit, steps and address included, in one transaction: afterwards either
    // all of it is stored or none.
    virtual StoreStatus CommitUnit(const UnitRecord& unit) = 0;

    // The station is stopping: calls in flight end now as out of reach, and each later call
    // may take at most `limit` (the aborted unit's one attempt to be recorded). Calls in flight
    // are ended the first time only.
    virtual void AbandonCalls(std::chrono::milliseconds /*limit*/) {}
};

}  // namespace zelk::records
