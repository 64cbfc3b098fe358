/*
 * Routes memo lines and field writes into the attached record; Attach must come before either,
 * since record_ starts out null.
 */
#include "operations/RecordingConsole.h"

#include <utility>

namespace zelk {

RecordingConsole::RecordingConsole(bool qrt, bool pdpSide, TxHook onTx, RxHook onRx)
    : qrt_(qrt),
      pdpSide_(pdpSide),
      tx_([this, onTx = std::move(onTx)](std::string_view line) {
          // record_ is read afresh for each line, so a later Attach redirects all three memos.
          if (onTx(line)) record_->txLines.emplace_back(line);
      }),
      rx_([this, onRx = std::move(onRx)](std::string_view line) {
          record_->rxLines.emplace_back(line);
          onRx(line);
      }),
      result_([this](std::string_view line) { record_->resultLines.emplace_back(line); }) {
    octets_.fill("0");
    macs_.fill("0");
}

void RecordingConsole::ClearMemos() {
    // Resets the line counts only; lines already recorded stay.
    tx_.Clear();
    rx_.Clear();
    result_.Clear();
}

void RecordingConsole::SetOctetText(std::size_t index, const std::string& text) {
    octets_.at(index) = text;
    // Copies all twenty texts, so fields not written keep their loaded values.
    record_->network = octets_;
}

void RecordingConsole::SetMacText(std::size_t index, const std::string& text) {
    macs_.at(index) = text;
    record_->mac = macs_;
}

}  // namespace zelk
