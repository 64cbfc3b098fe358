#pragma once

// What the protocol and the operations read and write of the window: the module kind and the
// daisy-chain side, the twenty address octet fields, the six MAC fields and the three memos.
// The window implements it; a command-line tool or a test implements it too.

#include <cstddef>
#include <string>

#include "protocol/LogMemo.h"

namespace zelk {

inline constexpr std::size_t kOctetFieldCount =
    20;  // IP0..IP3, Mask0..3, Gate0..3, mDNS0..3, sDNS0..3
inline constexpr std::size_t kMacFieldCount = 6;  // MAC0..MAC5

class ModuleConsole {
  public:
    virtual ~ModuleConsole() = default;
    // chQRT is checked: the module is a QRT module.
    virtual bool QrtChecked() const = 0;
    // Port1 ("To PDP (Daisy-chain Out)") is selected.
    virtual bool PdpSideSelected() const = 0;
    // The text of octet field `index`, in the order IP0 … sDNS3.
    virtual std::string OctetText(std::size_t index) const = 0;
    virtual void SetOctetText(std::size_t index, const std::string& text) = 0;
    // The text of MAC field `index`, MAC0 … MAC5.
    virtual std::string MacText(std::size_t index) const = 0;
    virtual void SetMacText(std::size_t index, const std::string& text) = 0;
    virtual LogMemo& TxLog() = 0;       // oRead
    virtual LogMemo& RxLog() = 0;       // mRead
    virtual LogMemo& ResultMemo() = 0;  // tRead
};

}  // namespace zelk
