#pragma once

// One of the window's memos (oRead, mRead, tRead) as the core's LogMemo.

#include <QPlainTextEdit>
#include <cstddef>

#include "protocol/LogMemo.h"

namespace zelk::app {

class MemoLog final : public LogMemo {
  public:
    explicit MemoLog(QPlainTextEdit& memo) : memo_(memo) {}

    void AppendLine(std::string_view line) override;
    // Counted here rather than asked of the document: an empty document still holds one block.
    std::size_t LineCount() const override { return lines_; }
    void Clear() override;

  private:
    QPlainTextEdit& memo_;
    std::size_t lines_ = 0;
};

}  // namespace zelk::app
