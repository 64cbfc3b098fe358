/*
 * Hashes a byte string with the platform's own library and spells the digest as 64 hex digits.
 * Each side of the #ifdef defines Sha256, which returns 32 raw bytes or nothing, so Sha256Hex is
 * written once for both. A failure at any step reaches the caller as an empty string.
 */
#include "station/Sha256.h"

#ifdef _WIN32
#include <windows.h>
// After <windows.h>, which it builds on.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace zelk::station {
namespace {

using Digest = std::array<unsigned char, 32>;

#ifdef _WIN32

// CNG's hash object, closed whatever happens; BCryptHash would be one call, but only from
// Windows 10 on.
class CngSha256 {
  public:
    // Neither failure throws: both leave hash_ null, which Of checks. The provider may be open
    // without a hash, so the destructor tests each handle.
    CngSha256() {
        if (!BCRYPT_SUCCESS(
                ::BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            algorithm_ = nullptr;
            return;
        }
        if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0)))
            hash_ = nullptr;
    }
    CngSha256(const CngSha256&) = delete;
    CngSha256& operator=(const CngSha256&) = delete;
    ~CngSha256() {
        if (hash_) ::BCryptDestroyHash(hash_);
        if (algorithm_) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
    }

    // Good for one call: BCryptFinishHash ends a hash object created without the reusable flag.
    std::optional<Digest> Of(std::string_view bytes) {
        if (!hash_) return std::nullopt;
        // BCryptHashData takes a ULONG length: a larger input goes in pieces.
        constexpr std::size_t kPiece = 1u << 30;
        // 2^30 + 5 bytes take two calls, of 2^30 and of 5; an empty input takes none and still
        // gets its digest.
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            const std::size_t length = std::min(kPiece, bytes.size() - at);
            auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at));
            if (!BCRYPT_SUCCESS(::BCryptHashData(hash_, data, static_cast<ULONG>(length), 0)))
                return std::nullopt;
        }
        Digest digest{};
        if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash_, digest.data(), digest.size(), 0)))
            return std::nullopt;
        return digest;
    }

  private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

std::optional<Digest> Sha256(std::string_view bytes) {
    return CngSha256().Of(bytes);
}

#else

std::optional<Digest> Sha256(std::string_view bytes) {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

#endif

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    const std::optional<Digest> digest = Sha256(bytes);
    if (!digest) return {};
    std::string hex;
    for (const unsigned char byte : *digest) {
        // Two digits and the terminator; %02x keeps a leading zero, so 0x0a gives 0a.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

}  // namespace zelk::station
