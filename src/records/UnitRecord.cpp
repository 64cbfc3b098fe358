/*
 * Turns a unit's data into the text its record holds: addresses, label MACs, verdict words and
 * ids. The functions don't call each other, and the only state kept between calls is the id
 * generator, one per thread.
 */
#include "records/UnitRecord.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>

namespace zelk::records {

std::string DottedQuad(const Octets& octets) {
    std::string text;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(octets[i]);
    }
    return text;
}

std::optional<std::string> LabelMac(std::string_view text) {
    // Twelve bare digits, as a scanner reads a label's barcode, or six pairs with a separator.
    const bool bare = text.size() == 12;
    if (!bare && text.size() != 17) return std::nullopt;
    std::string mac;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // In the 17-character form, indexes 2, 5, 8, 11 and 14 hold separators, each checked on
        // its own.
        if (!bare && i % 3 == 2) {
            if (c != ':' && c != '-') return std::nullopt;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        // Counts the output, not the input, so both forms gain colons alike: "00" has size 2,
        // "00:1A" size 5.
        if (!mac.empty() && mac.size() % 3 == 2) mac += ':';
        mac += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return mac;
}

std::string_view VerdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return "pass";
        case Verdict::Fail:
            return "fail";
        case Verdict::Aborted:
            return "aborted";
    }
    // Reached only by a value outside the enumerators, which then never reads as a pass.
    return "fail";
}

std::string NewUnitId() {
    // One generator per thread, seeded once from the system's entropy.
    thread_local std::mt19937_64 random{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    std::uint64_t high = random();
    std::uint64_t low = random();
    // Replaces bits 12 to 15, the third group's first digit: abcd becomes 4bcd.
    high = (high & ~0xf000ULL) | 0x4000ULL;                // version 4
    // Sets the top two bits to 10, so the fourth group starts with 8, 9, a or b: f123 becomes
    // b123.
    low = (low & ~(0xc000ULL << 48)) | (0x8000ULL << 48);  // variant 10
    // 32 digits, four hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
                  static_cast<unsigned long long>(high >> 32),
                  static_cast<unsigned long long>((high >> 16) & 0xffff),
                  static_cast<unsigned long long>(high & 0xffff),
                  static_cast<unsigned long long>(low >> 48),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

}  // namespace zelk::records
