#pragma once

// A store read back: the runs a quality engineer asks for, and the pool's addresses. The SQLite
// and PostgreSQL stores are archives; the station writes through RecordStore alone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/RecordStore.h"

namespace zelk::records {

// How a store is opened: by a station (tables made in a new store, an older one migrated), by
// a program that changes an existing store, or by a reader that changes nothing.
enum class StoreAccess { Create, ReadWrite, ReadOnly };

struct RunFilter {
    std::optional<std::string> mac;                              // as on a label, upper case
    std::optional<std::chrono::system_clock::time_point> since;  // started at or after
    std::optional<std::chrono::system_clock::time_point> until;  // started before
    std::optional<Verdict> verdict;
    std::optional<std::string> station;
    bool withSteps = false;  // the steps are read only when asked for
};

// One run as stored: the unit's record and what the store worked out from it.
struct StoredRun {
    std::int64_t id = 0;
    UnitRecord unit;
    std::optional<std::string> failedStep;  // the command of the step that failed the unit
    std::optional<std::string> firmware;    // the version the module reported
};

// One address of a pool the store has handed out from.
struct StoredAddress {
    Octets ip{};
    std::optional<std::string> mac;  // none while free
    bool confirmed = false;          // a module accepted it, or may have
    bool sent = false;               // its settings went out to a module
    bool fromList = false;           // a unit list's address, not a pool's
    std::optional<std::chrono::system_clock::time_point> claimed;
    std::optional<std::int64_t> runId;  // the run that first recorded it
};

// An address given back on purpose.
struct ReleasedAddress {
    Octets ip{};
    std::string mac;
};

// What a release on purpose names: one address, or every address of one MAC.
struct ReleaseRequest {
    std::optional<Octets> ip;
    std::optional<std::string> mac;
    std::string reason;
    std::string by;  // who released it: the station and operator names
    std::chrono::system_clock::time_point at{};
};

class RecordArchive : public RecordStore {
  public:
    // Calls `visit` for each run that passes `filter`, newest first.
    virtual StoreStatus ForEachRun(const RunFilter& filter,
                                   const std::function<void(const StoredRun&)>& visit) = 0;

    // Calls `visit` for each address of every pool and list, in address order.
    virtual StoreStatus ForEachAddress(const std::function<void(const StoredAddress&)>& visit) = 0;

    // Gives the addresses `request` names back (a scrapped unit, a corrected list), confirmed or
    // not, and records each release with its reason; `released` lists them.
    virtual StoreStatus ReleaseOnPurpose(const ReleaseRequest& request,
                                         std::vector<ReleasedAddress>& released) = 0;
};

}  // namespace zelk::records
