#pragma once

// The decoders: each sends one command and, on ResultOk, turns the reply in RxBuffer into result
// memo lines and field texts. Each returns its sender's result, or ResultShortReply when the
// reply carries fewer data bytes than the decoder reads (nothing of it is then shown).

#include <cstdint>
#include <string>

#include "protocol/ModuleProtocol.h"

namespace zelk {

int RunVersionCheck(ModuleProtocol& protocol);
int RunXByYCheck(ModuleProtocol& protocol);
int RunBicModeCheck(ModuleProtocol& protocol);
// `set` 0 reads the network settings into the octet fields; any other value writes them.
int RunNetworkConfiguration(ModuleProtocol& protocol, int set);
int RunMacAddressGet(ModuleProtocol& protocol);

// A byte in upper-case hexadecimal without leading zeros: 0 → "0", 18 → "12", 255 → "FF".
std::string HexRendering(std::uint8_t value);

// A byte in decimal without leading zeros.
std::string DecimalRendering(std::uint8_t value);

}  // namespace zelk
