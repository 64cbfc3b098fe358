#pragma once

// Result codes: what reception, and so every command, returns.

namespace zelk {

inline constexpr int ResultOk = 1;  // a complete reply, neither refusal nor check-byte report
inline constexpr int ResultPortError = 2;  // the port reported an error while waiting
inline constexpr int ResultTimeout = 4;    // the reply was not complete within the time-out
inline constexpr int ResultNak = 0x15;     // the module refused the command
inline constexpr int ResultChecksumError =
    0x82;  // a check-byte error, reported by the module or found in its reply

// Replies that arrived but that no decoder can trust; the operator sees them as "Error...".
inline constexpr int ResultOverlongReply =
    5;                                      // the length byte announced more than the buffer holds
inline constexpr int ResultShortReply = 6;  // fewer data bytes than the reply's layout needs

}  // namespace zelk
