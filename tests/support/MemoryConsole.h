#pragma once

// The window's surfaces kept in memory: a memo and a whole console.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/LogMemo.h"
#include "protocol/ModuleConsole.h"

namespace zelk {

// A memo kept in memory.
class MemoryMemo final : public LogMemo {
  public:
    void AppendLine(std::string_view line) override { lines.emplace_back(line); }
    std::size_t LineCount() const override { return lines.size(); }
    void Clear() override { lines.clear(); }

    std::vector<std::string> lines;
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
