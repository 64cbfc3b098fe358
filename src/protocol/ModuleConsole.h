#pragma once

// What the protocol and the operations read and write of the window: the module kind and the
// daisy-chain side, the twenty address octet fields, the six MAC fields and the three memos.
// The window implements it; a command-line tool or a test implements it too.

#include <array>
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

// A console kept in memory, starting as the window does: ZELK, PC side, every field "0".
class MemoryConsole final : public ModuleConsole {
  public:
    MemoryConsole() {
        octets.fill("0");
        macs.fill("0");
    }
    bool QrtChecked() const override { return qrt; }
    bool PdpSideSelected() const override { return pdpSide; }
    std::string OctetText(std::size_t index) const override { return octets.at(index); }
    void SetOctetText(std::size_t index, const std::string& text) override {
        octets.at(index) = text;
    }
    std::string MacText(std::size_t index) const override { return macs.at(index); }
    void SetMacText(std::size_t index, const std::string& text) override { macs.at(index) = text; }
    LogMemo& TxLog() override { return tx; }
    LogMemo& RxLog() override { return rx; }
    LogMemo& ResultMemo() override { return result; }

    bool qrt = false;
    bool pdpSide = false;
    std::array<std::string, kOctetFieldCount> octets;
    std::array<std::string, kMacFieldCount> macs;
    MemoryMemo tx, rx, result;
};

}  // namespace zelk
