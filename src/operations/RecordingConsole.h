#pragma once

// The window's controls for a program without a window: the module kind and side, the address
// fields a command reads, and the memos, each line of which goes into the current command's
// record. The command-line tool and the station both run the operations core through it.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "operations/CommandRecord.h"
#include "protocol/LogMemo.h"
#include "protocol/ModuleConsole.h"

namespace zelk {

class RecordingConsole final : public ModuleConsole {
  public:
    // Told each Tx line before it is recorded; false leaves the line out of the record.
    using TxHook = std::function<bool(std::string_view)>;
    // Told each Rx line once it is recorded.
    using RxHook = std::function<void(std::string_view)>;

    RecordingConsole(bool qrt, bool pdpSide, TxHook onTx, RxHook onRx);

    // The record the next command's lines and fields go into.
    void Attach(CommandRecord& record) { record_ = &record; }
    // The twenty address field texts, IP0 … sDNS3, that set-ip sends.
    void LoadOctets(const std::array<std::string, kOctetFieldCount>& octets) { octets_ = octets; }
    void ClearMemos();

    bool QrtChecked() const override { return qrt_; }
    bool PdpSideSelected() const override { return pdpSide_; }
    std::string OctetText(std::size_t index) const override { return octets_.at(index); }
    void SetOctetText(std::size_t index, const std::string& text) override;
    std::string MacText(std::size_t index) const override { return macs_.at(index); }
    void SetMacText(std::size_t index, const std::string& text) override;
    LogMemo& TxLog() override { return tx_; }
    LogMemo& RxLog() override { return rx_; }
    LogMemo& ResultMemo() override { return result_; }

  private:
    // A memo that hands every line on and counts them, as the window's memos do; the lines are
    // kept by the command's record, which starts afresh with each command.
    class LineMemo final : public LogMemo {
      public:
        explicit LineMemo(std::function<void(std::string_view)> onLine)
            : onLine_(std::move(onLine)) {}
        void AppendLine(std::string_view line) override {
            ++count_;
            onLine_(line);
        }
        std::size_t LineCount() const override { return count_; }
        void Clear() override { count_ = 0; }

      private:
        std::function<void(std::string_view)> onLine_;
        std::size_t count_ = 0;
    };

    bool qrt_;
    bool pdpSide_;
    std::array<std::string, kOctetFieldCount> octets_;
    std::array<std::string, kMacFieldCount> macs_;
    CommandRecord* record_ = nullptr;
    LineMemo tx_, rx_, result_;
};

}  // namespace zelk
