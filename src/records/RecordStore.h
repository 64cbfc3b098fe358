#pragma once

// Where a station keeps its units and hands out pool addresses: one interface, filled by the
// in-memory store, SQLite and PostgreSQL. Every call is safe from several fixture threads at once,
// and from several station processes sharing one store.

#include <cstdint>
#include <optional>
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

struct ClaimResult {
    std::optional<NetworkSettings> settings;  // the unit's settings; none when exhausted or failed
    bool exhausted = false;                   // every address of the pool belongs to another MAC
    std::string error;                        // the store failed: why; empty otherwise
};

class RecordStore {
  public:
    virtual ~RecordStore() = default;

    // Whether the store can be reached and written now. Returns empty, or why not.
    virtual std::string Check() = 0;

    // The pool address of `mac`: the one it was given before, else the lowest free one, held for
    // it from now on so that no other MAC can be given it.
    virtual ClaimResult ClaimPoolAddress(const AddressPool& pool, std::string_view mac) = 0;

    // The module refused the settings: the address returns to the pool, unless it was already
    // this MAC's before this claim (a module confirmed it once; it may still hold it).
    // Returns empty, or why the store failed.
    virtual std::string ReleasePoolAddress(const AddressPool& pool, std::string_view mac,
                                           const Octets& ip) = 0;

    // The module accepted the settings, or may have (no reply): the address is the MAC's for good.
    // Returns empty, or why the store failed.
    virtual std::string ConfirmPoolAddress(const AddressPool& pool, std::string_view mac,
                                           const Octets& ip) = 0;

    // Writes the whole unit, steps and address included, in one transaction: afterwards either
    // all of it is stored or none. Returns empty, or why it was not recorded.
    virtual std::string CommitUnit(const UnitRecord& unit) = 0;
};

}  // namespace zelk::records
