#include "records/MemoryStore.h"

#include <cstdint>

namespace zelk::records {
namespace {

std::uint32_t AsNumber(const Octets& octets) {
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
           (std::uint32_t{octets[2]} << 8) | octets[3];
}

Octets FromNumber(std::uint32_t number) {
    return {static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
            static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

NetworkSettings SettingsOf(const AddressPool& pool, const Octets& ip) {
    return NetworkSettings{ip, pool.mask, pool.gateway, pool.dns1, pool.dns2};
}

}  // namespace

std::string MemoryStore::Check() {
    return {};
}

ClaimResult MemoryStore::ClaimPoolAddress(const AddressPool& pool, std::string_view mac) {
    const std::lock_guard lock(mutex_);
    auto& held = pools_[{pool.first, pool.last}];
    for (const auto& [ip, holding] : held) {
        if (holding.mac == mac) return ClaimResult{SettingsOf(pool, ip), false, {}};
    }
    for (std::uint64_t n = AsNumber(pool.first); n <= AsNumber(pool.last); ++n) {
        const Octets ip = FromNumber(static_cast<std::uint32_t>(n));
        if (held.contains(ip)) continue;
        held.emplace(ip, Holding{std::string(mac), false});
        return ClaimResult{SettingsOf(pool, ip), false, {}};
    }
    return ClaimResult{std::nullopt, true, {}};
}

std::string MemoryStore::ReleasePoolAddress(const AddressPool& pool, std::string_view mac,
                                            const Octets& ip) {
    const std::lock_guard lock(mutex_);
    auto& held = pools_[{pool.first, pool.last}];
    const auto found = held.find(ip);
    if (found != held.end() && found->second.mac == mac && !found->second.confirmed)
        held.erase(found);
    return {};
}

std::string MemoryStore::ConfirmPoolAddress(const AddressPool& pool, std::string_view mac,
                                            const Octets& ip) {
    const std::lock_guard lock(mutex_);
    auto& held = pools_[{pool.first, pool.last}];
    const auto found = held.find(ip);
    if (found == held.end()) {
        held.emplace(ip, Holding{std::string(mac), true});
        return {};
    }
    if (found->second.mac != mac)
        return DottedQuad(ip) + " belongs to " + found->second.mac + ", not to " + std::string(mac);
    found->second.confirmed = true;
    return {};
}

std::string MemoryStore::CommitUnit(const UnitRecord& unit) {
    const std::lock_guard lock(mutex_);
    units_.push_back(unit);
    return {};
}

std::vector<UnitRecord> MemoryStore::Units() const {
    const std::lock_guard lock(mutex_);
    return units_;
}

}  // namespace zelk::records
