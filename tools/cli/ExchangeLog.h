#pragma once

// --log FILE: every Tx and Rx line, appended with the time and the port, a record of what the
// module was sent and what it answered. Each line goes out in one write to a file opened for
// appending only, so several programs (one per port) can share one file without mixing or
// losing their lines.

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::cli {

class ExchangeLog {
  public:
    ExchangeLog() = default;
    ExchangeLog(const ExchangeLog&) = delete;
    ExchangeLog& operator=(const ExchangeLog&) = delete;
    ~ExchangeLog();

    // Opens (creating it when missing) `path` for appending; the empty text on success, else why
    // not. `port` names the port on every line.
    std::string Open(const std::string& path, std::string port);

    // Appends "<local time with milliseconds and offset> <port> <direction> <line>".
    void Append(std::string_view direction, std::string_view line);

  private:
    // Appends `entry`, in one write unless the system takes only part of it.
    void WriteLine(const std::string& entry);

    // A file descriptor; on Windows a HANDLE opened for appending data only. -1 (on Windows
    // INVALID_HANDLE_VALUE) when no log is open.
    std::intptr_t file_ = -1;
    std::string port_;
};

// The local time now as 2026-12-16T03:45:01.123+01:00.
std::string TimestampNow();

}  // namespace zelk::cli
