#pragma once

// A multi-line text surface of the window (the Tx and Rx logs, the result memo) as the core sees
// it.

#include <cstddef>
#include <string_view>

namespace zelk {

inline constexpr std::size_t kMemoLineLimit = 1024;

class LogMemo {
  public:
    virtual ~LogMemo() = default;
    // Adds `line` as the memo's new last line.
    virtual void AppendLine(std::string_view line) = 0;
    // The number of lines the memo holds.
    virtual std::size_t LineCount() const = 0;
    // Discards every line.
    virtual void Clear() = 0;
};

// Appends `line`, then empties the memo when it holds more than 1024 lines.
void AppendLogLine(LogMemo& memo, std::string_view line);

}  // namespace zelk
