#include "protocol/LogMemo.h"

namespace zelk {

void AppendLogLine(LogMemo& memo, std::string_view line) {
    memo.AppendLine(line);
    // The limit empties the memo completely, the new line included: the next line starts it afresh.
    if (memo.LineCount() > kMemoLineLimit) memo.Clear();
}

}  // namespace zelk
