#pragma once

// How a backend records why an open failed, for OpenFailureText.

#include <string>
#include <string_view>

namespace zelk {

// Reasons both backends give in the same words.
inline constexpr std::string_view kNoPortChosen = "no port is chosen; pick one in the port box";
inline constexpr std::string_view kDeviceMissing =
    "the device is not there; check that the adapter is plugged in, then open the port list again";
inline constexpr std::string_view kPortInUse =
    "in use by another program; close the port there and try again";

// The system's text for an error as the middle of a sentence: a leading capital is lowered
// unless it starts an abbreviation ("Input/output error" reads "input/output error", "EOF"
// stays).
std::string MidSentence(std::string systemText);

// Records "cannot open COM03 (/dev/ttyUSB0): <reason>"; without a device "cannot open COM03:
// <reason>", and without a port "cannot open a port: <reason>". A port given a name by
// SetOpenFailureNames is called by that name alone: "cannot open /dev/ttyUSB0: <reason>".
void RecordOpenFailure(int port, const std::string& device, std::string_view reason);

// Forgets the latest failure, after a successful open.
void ClearOpenFailure();

}  // namespace zelk
