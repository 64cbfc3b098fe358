#pragma once

// The SHA-256 that names a plan's exact bytes in every record: OpenSSL's on Linux, the
// system's own (CNG) on Windows, so that neither build ships a cryptography library of its own.

#include <string>
#include <string_view>

namespace zelk::station {

// The SHA-256 of `bytes`, lower-case hex; empty should the system's hash be unavailable.
std::string Sha256Hex(std::string_view bytes);

}  // namespace zelk::station
