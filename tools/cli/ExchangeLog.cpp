#include "ExchangeLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zelk::cli {

ExchangeLog::~ExchangeLog() {
    if (fd_ >= 0) ::close(fd_);
}

std::string ExchangeLog::Open(const std::string& path, std::string port) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return "cannot open the log " + path + ": " + std::strerror(errno);
    port_ = std::move(port);
    return {};
}

void ExchangeLog::Append(std::string_view direction, std::string_view line) {
    if (fd_ < 0) return;
    std::string entry = TimestampNow();
    entry += ' ';
    entry += port_;
    entry += ' ';
    entry += direction;
    entry += ' ';
    entry += line;
    entry += '\n';
    std::size_t written = 0;
    while (written < entry.size()) {
        const ssize_t n = ::write(fd_, entry.data() + written, entry.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk must not stop the test; the record is incomplete
        written += static_cast<std::size_t>(n);
    }
}

std::string TimestampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32];
    char zone[8] = "+0000";
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    if (std::strftime(zone, sizeof zone, "%z", &local) != 5) std::strcpy(zone, "+0000");
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%.3s:%s", date, static_cast<int>(millis), zone,
                  zone + 3);
    return text;
}

}  // namespace zelk::cli
