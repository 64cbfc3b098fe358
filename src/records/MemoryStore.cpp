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

ClaimResult MemoryStore::ClaimPoolAddress(const AddressPool& pool, std::string_view mac) {
    const std::lock_guard lock(mutex_);
    auto& held = pools_[{pool.first, pool.last}];
    for (const auto& [ip, holding] : held) {
        if (holding.mac == mac) return ClaimResult{SettingsOf(pool, ip), false, {}};
    }
    for (std::uint64_t n = AddressNumber(pool.first); n <= AddressNumber(pool.last); ++n) {
        const Octets ip = AddressOctets(static_cast<std::uint32_t>(n));
        if (held.contains(ip)) continue;
        held.emplace(ip, Holding{std::string(mac), false});
        return ClaimResult{SettingsOf(pool, ip), false, {}};
    }
    return ClaimResult{std::nullopt, true, {}};
}

StoreStatus MemoryStore::ReleasePoolAddress(const AddressPool& pool, std::string_view mac,
                                            const Octets& ip) {
    const std::lock_guard lock(mutex_);
    auto& held = pools_[{pool.first, pool.last}];
    const auto found = held.find(ip);
    if (found != held.end() && found->second.mac == mac && !found->second.confirmed)
        held.erase(found);
    return {};
}

StoreStatus MemoryStore::ConfirmPoolAddress(const AddressPool& pool, std::string_view mac,
                                            const Octets& ip) {
    const std::lock_guard lock(mutex_);
    auto& held = pools_[{pool.first, pool.last}];
    const auto found = held.find(ip);
    if (found == held.end()) {
        held.emplace(ip, Holding{std::string(mac), true});
        return {};
    }
    if (found->second.mac != mac)
        return StoreStatus::Failed(
            StoreOutcome::Refused,
            DottedQuad(ip) + " belongs to " + found->second.mac + ", not to " + std::string(mac));
    found->second.confirmed = true;
    return {};
}

StoreStatus MemoryStore::CommitUnit(const UnitRecord& unit) {
    const std::lock_guard lock(mutex_);
    units_.push_back(unit);
    return {};
}

std::vector<UnitRecord> MemoryStore::Units() const {
    const std::lock_guard lock(mutex_);
    return units_;
}

}  // namespace zelk::records
