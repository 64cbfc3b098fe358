/*
 * Appends UTF-8 lines to a Qt memo, keeping the line count in step.
 */
#include "app/MemoLog.h"

namespace zelk::app {

void MemoLog::AppendLine(std::string_view line) {
    memo_.appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    ++lines_;
}

void MemoLog::Clear() {
    memo_.clear();
    lines_ = 0;
}

}  // namespace zelk::app
