/*
 * Maps operations and result kinds to their fixed report words, through one table searched by key
 * and one indexed by enum value.
 */
#include "operations/CommandWords.h"

#include <algorithm>
#include <array>

namespace zelk {
namespace {

struct OperationWord {
    Operation operation;
    std::string_view word;
};

// Row order is free because WordOf searches by operation, but every operation needs a row: the
// search result is dereferenced without a check for the end.
constexpr std::array kOperationWords{
    OperationWord{Operation::VersionCheck, "version"},
    OperationWord{Operation::LedTest, "led"},
    OperationWord{Operation::BicModeCheck, "bic"},
    OperationWord{Operation::XByYCheck, "xy"},
    OperationWord{Operation::GetTcpIp, "get-ip"},
    OperationWord{Operation::SetTcpIp, "set-ip"},
    OperationWord{Operation::DefaultTcpIp, "default-ip"},
    OperationWord{Operation::GetMac, "mac"},
    OperationWord{Operation::EndOfTest, "end"},
};

// In the order of ResultKind.
constexpr std::array<std::string_view, 6> kKindWords{"ok",      "refused",    "checksum-error",
                                                     "timeout", "port-error", "malformed"};

}  // namespace

std::string_view WordOf(Operation operation) {
    return std::find_if(kOperationWords.begin(), kOperationWords.end(),
                        [&](const OperationWord& o) { return o.operation == operation; })
        ->word;
}

std::string_view KindWord(ResultKind kind) {
    // The enum value is the index, so a kind added or moved in ResultKind needs the same change in
    // kKindWords.
    return kKindWords[static_cast<std::size_t>(kind)];
}

}  // namespace zelk
