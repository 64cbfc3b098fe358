/*
 * Keeps address holdings, under-test marks and committed units in memory, behind one mutex that
 * each method touching them takes for its whole run, so a check and the change that follows it are
 * one step. An address is claimed for a MAC, then marked sent, then confirmed; a release takes it
 * back only before confirmation. Marks are kept one per MAC, apart from the holdings. Nothing
 * outlives the object.
 */
#include "records/MemoryStore.h"

#include <cstdint>

#include "records/RecordCodec.h"

namespace zelk::records {
namespace {

NetworkSettings SettingsOf(const AddressPool& pool, const Octets& ip) {
    return NetworkSettings{ip, pool.mask, pool.gateway, pool.dns1, pool.dns2};
}

}  // namespace

StoreStatus MemoryStore::Reachability() {
    return {};
}

StoreStatus MemoryStore::Writability() {
    return {};
}

ClaimResult MemoryStore::ClaimPoolAddress(const AddressPool& pool, std::string_view mac) {
    // Checked before the range is walked, so a pool with a range problem is refused and claims
    // nothing.
    if (std::string problem = PoolRangeProblem(pool); !problem.empty())
        return ClaimResult{std::nullopt, false, false, std::nullopt,
                           StoreStatus::Failed(StoreOutcome::Refused, problem)};
    const std::lock_guard lock(mutex_);
    const std::uint32_t first = AddressNumber(pool.first);
    const std::uint32_t last = AddressNumber(pool.last);
    // A MAC that already holds an address in the range gets that one again, so repeating a claim
    // does not use up a second. Starting at lower_bound and stopping past `last` relies on the
    // map's key order agreeing with the address numbers.
    for (auto it = addresses_.lower_bound(pool.first);
         it != addresses_.end() && AddressNumber(it->first) <= last; ++it) {
        const Holding& holding = it->second;
        if (holding.mac == mac)
            return ClaimResult{SettingsOf(pool, it->first),
                               false,
                               !holding.confirmed && !holding.sent,
                               std::nullopt,
                               {}};
    }
    for (std::uint64_t n = first; n <= last; ++n) {
        const Octets ip = AddressOctets(static_cast<std::uint32_t>(n));
        if (addresses_.contains(ip)) continue;
        addresses_.emplace(ip, Holding{std::string(mac), std::chrono::system_clock::now()});
        return ClaimResult{SettingsOf(pool, ip), false, true, std::nullopt, {}};
    }
    // A full pool is not a failure of the store: the status stays at its default and the flag
    // tells the caller.
    return ClaimResult{std::nullopt, true, false, std::nullopt, {}};
}

ClaimResult MemoryStore::ClaimListAddress(const NetworkSettings& settings, std::string_view mac) {
    const std::lock_guard lock(mutex_);
    const auto found = addresses_.find(settings.ip);
    if (found == addresses_.end()) {
        Holding holding{std::string(mac), std::chrono::system_clock::now()};
        holding.fromList = true;
        addresses_.emplace(settings.ip, holding);
        return ClaimResult{settings, false, true, std::nullopt, {}};
    }
    Holding& holding = found->second;
    // Held for another MAC: the holding stays as it is, and the result names the holder and the
    // time of its claim.
    if (holding.mac != mac)
        return ClaimResult{
            std::nullopt, false, false, AddressHolder{holding.mac, holding.claimed}, {}};
    // An address this MAC first claimed from a pool counts as a list address from here on, which
    // matters when it is confirmed.
    holding.fromList = true;
    return ClaimResult{settings, false, !holding.confirmed && !holding.sent, std::nullopt, {}};
}

// Takes no lock, because its callers already hold the mutex.
StoreStatus MemoryStore::NotHeld(const Octets& ip, std::string_view mac) const {
    return StoreStatus::Failed(
        StoreOutcome::Refused,
        "the records store in memory: " + DottedQuad(ip) + " is not held for " + std::string(mac));
}

StoreStatus MemoryStore::MarkAddressSent(std::string_view mac, const Octets& ip) {
    const std::lock_guard lock(mutex_);
    const auto found = addresses_.find(ip);
    if (found == addresses_.end() || found->second.mac != mac) return NotHeld(ip, mac);
    found->second.sent = true;
    return {};
}

StoreStatus MemoryStore::ReleaseAddress(std::string_view mac, const Octets& ip) {
    const std::lock_guard lock(mutex_);
    const auto found = addresses_.find(ip);
    // An address that is free, held for another MAC or confirmed is left alone, and the call still
    // succeeds, so a release can be repeated. Having been sent does not prevent release.
    if (found != addresses_.end() && found->second.mac == mac && !found->second.confirmed)
        addresses_.erase(found);
    return {};
}

StoreStatus MemoryStore::ConfirmAddress(std::string_view mac, const Octets& ip) {
    const std::lock_guard lock(mutex_);
    const auto found = addresses_.find(ip);
    if (found == addresses_.end() || found->second.mac != mac) return NotHeld(ip, mac);
    found->second.confirmed = true;
    // Confirming implies sent, even when MarkAddressSent was not called.
    found->second.sent = true;
    if (!found->second.fromList) return {};
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        if (it->first != ip && it->second.mac == mac && it->second.fromList)
            it = addresses_.erase(it);
        else
            ++it;
    }
    return {};
}

MarkResult MemoryStore::MarkUnderTest(const UnderTestMark& mark,
                                      std::chrono::system_clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const auto found = marks_.find(mark.mac);
    if (found != marks_.end()) {
        const UnderTestMark& held = found->second.mark;
        // A mark that holds off the new one is returned and left unchanged; otherwise the new mark
        // takes its place below, with its renewal time starting at `now`.
        if (MarkHoldsOff(held, found->second.renewed, mark, now)) return MarkResult{held, {}};
    }
    marks_[mark.mac] = Mark{mark, now};
    return {};
}

StoreStatus MemoryStore::RenewMarks(std::string_view station,
                                    std::chrono::system_clock::time_point now) {
    const std::lock_guard lock(mutex_);
    for (auto& [mac, mark] : marks_)
        if (mark.mark.station == station) mark.renewed = now;
    return {};
}

StoreStatus MemoryStore::ClearMark(const UnderTestMark& mark) {
    const std::lock_guard lock(mutex_);
    const auto found = marks_.find(mark.mac);
    // Station, port and unit must all match, so a late clear cannot remove a mark that has since
    // replaced the caller's.
    if (found != marks_.end() && found->second.mark.station == mark.station &&
        found->second.mark.port == mark.port && found->second.mark.unitId == mark.unitId)
        marks_.erase(found);
    return {};
}

StoreStatus MemoryStore::CommitUnit(const UnitRecord& unit) {
    const std::lock_guard lock(mutex_);
    for (const UnitRecord& stored : units_) {
        // Committing the same unit again succeeds and keeps the first record. Units with an empty
        // ID are never taken as duplicates, so each is stored.
        if (!unit.unitId.empty() && stored.unitId == unit.unitId) return {};
    }
    units_.push_back(unit);
    return {};
}

std::vector<UnitRecord> MemoryStore::Units() const {
    const std::lock_guard lock(mutex_);
    return units_;
}

std::map<Octets, std::string> MemoryStore::Holders() const {
    const std::lock_guard lock(mutex_);
    std::map<Octets, std::string> holders;
    for (const auto& [ip, holding] : addresses_) holders.emplace(ip, holding.mac);
    return holders;
}

}  // namespace zelk::records
