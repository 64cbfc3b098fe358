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

// The kinds of result a report to a script tells apart. The operator sees the last two alike
// ("Error..."), but a port that failed and a module that answered nonsense call for different
// repairs.
enum class ResultKind {
    Ok,             // ResultOk
    Refused,        // ResultNak
    ChecksumError,  // ResultChecksumError
    Timeout,        // ResultTimeout
    PortError,      // ResultPortError
    Malformed,      // a reply that arrived but cannot be trusted: overlong, short
};

// The kind of `result`, compared as an unsigned 8-bit value as the outcome rule compares it.
constexpr ResultKind KindOfResult(int result) {
    switch (static_cast<unsigned char>(result)) {
        case ResultOk:
            return ResultKind::Ok;
        case ResultNak:
            return ResultKind::Refused;
        case ResultChecksumError:
            return ResultKind::ChecksumError;
        case ResultTimeout:
            return ResultKind::Timeout;
        case ResultPortError:
            return ResultKind::PortError;
        default:
            return ResultKind::Malformed;
    }
}

}  // namespace zelk
