#include "ExchangeLog.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zelk::cli {
namespace {

// Appends only, and no child program inherits the log.
#ifdef _WIN32
constexpr int kLogOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_BINARY | O_NOINHERIT;
#else
constexpr int kLogOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
#endif

// The local time of `seconds` and its offset from UTC as "+HHMM". Windows's strftime gives a
// zone's name for %z, so the offset comes from the system's time-zone bias there.
void LocalTime(std::time_t seconds, std::tm& local, char (&zone)[8]) {
#ifdef _WIN32
    ::localtime_s(&local, &seconds);
    TIME_ZONE_INFORMATION information{};
    const DWORD kind = ::GetTimeZoneInformation(&information);
    long bias = information.Bias;  // minutes: UTC = local time + bias
    if (kind == TIME_ZONE_ID_DAYLIGHT) bias += information.DaylightBias;
    const long east = -bias;
    const long magnitude = east < 0 ? -east : east;
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", east < 0 ? '-' : '+', magnitude / 60 % 100,
                  magnitude % 60);
#else
    ::localtime_r(&seconds, &local);
    if (std::strftime(zone, sizeof zone, "%z", &local) != 5) std::strcpy(zone, "+0000");
#endif
}

}  // namespace

ExchangeLog::~ExchangeLog() {
    if (fd_ >= 0) ::close(fd_);
}

std::string ExchangeLog::Open(const std::string& path, std::string port) {
    fd_ = ::open(path.c_str(), kLogOpenFlags, 0644);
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
    char zone[8] = "+0000";
    LocalTime(seconds, local, zone);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%.3s:%s", date, static_cast<int>(millis), zone,
                  zone + 3);
    return text;
}

}  // namespace zelk::cli
