#include "ExchangeLog.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "text/Utf8.h"

namespace zelk::cli {
namespace {

#ifdef _WIN32
// Why a call failed, in the system's words, without the closing full stop.
std::string SystemText(DWORD error) {
    wchar_t text[512] = {};
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, text, 512, nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L'.' || text[length - 1] == L' ')) {
        --length;
    }
    return length > 0 ? Utf8FromWide(std::wstring_view(text, length))
                      : "system error " + std::to_string(error);
}

// Appending is the only write right asked for: Windows then puts each WriteFile at the end of
// the file as it stands at that moment, so the lines of several programs sharing the log never
// overwrite one another. (The C library's O_APPEND only moves to the end before each write,
// and another program can write in between.) Reading is asked for too, only because a lock
// needs it (LockLines). The handle is not inherited by child programs.
HANDLE OpenForAppending(const std::string& path) {
    return ::CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Wine (which runs this tool on Linux, and its tests here) keeps no such promise: it looks up
// the file's size and writes there, and another program can write in between. Writers
// therefore also take turns through a lock on the last byte a file can have, far past any
// line, so that a program reading the log is never held up by it.
class LockLines {
  public:
    explicit LockLines(HANDLE file) : file_(file) {
        place_.Offset = 0xFFFFFFFE;
        place_.OffsetHigh = 0x7FFFFFFF;
        // Without a lock (a file system that has none) the line is written all the same.
        locked_ = ::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place_) != 0;
    }
    ~LockLines() {
        if (locked_) ::UnlockFileEx(file_, 0, 1, 0, &place_);
    }
    LockLines(const LockLines&) = delete;
    LockLines& operator=(const LockLines&) = delete;

  private:
    HANDLE file_;
    OVERLAPPED place_{};
    bool locked_ = false;
};
#else
// Appends only, each write at the end of the file, and no child program inherits the log.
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

#ifdef _WIN32
ExchangeLog::~ExchangeLog() {
    if (file_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(file_));
}

std::string ExchangeLog::Open(const std::string& path, std::string port) {
    const HANDLE file = OpenForAppending(path);
    if (file == INVALID_HANDLE_VALUE) {
        return "cannot open the log " + path + ": " + SystemText(::GetLastError());
    }
    file_ = reinterpret_cast<std::intptr_t>(file);
    port_ = std::move(port);
    return {};
}

void ExchangeLog::WriteLine(const std::string& entry) {
    const HANDLE file = reinterpret_cast<HANDLE>(file_);
    const LockLines turn(file);
    std::size_t written = 0;
    while (written < entry.size()) {
        DWORD n = 0;
        // A full disk must not stop the test; the record is incomplete.
        if (!::WriteFile(file, entry.data() + written, static_cast<DWORD>(entry.size() - written),
                         &n, nullptr) ||
            n == 0) {
            return;
        }
        written += n;
    }
}
#else
ExchangeLog::~ExchangeLog() {
    if (file_ != -1) ::close(static_cast<int>(file_));
}

std::string ExchangeLog::Open(const std::string& path, std::string port) {
    const int fd = ::open(path.c_str(), kLogOpenFlags, 0644);
    if (fd < 0) return "cannot open the log " + path + ": " + std::strerror(errno);
    file_ = fd;
    port_ = std::move(port);
    return {};
}

void ExchangeLog::WriteLine(const std::string& entry) {
    std::size_t written = 0;
    while (written < entry.size()) {
        const ssize_t n =
            ::write(static_cast<int>(file_), entry.data() + written, entry.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk must not stop the test; the record is incomplete
        written += static_cast<std::size_t>(n);
    }
}
#endif

void ExchangeLog::Append(std::string_view direction, std::string_view line) {
    if (file_ == -1) return;
    std::string entry = TimestampNow();
    entry += ' ';
    entry += port_;
    entry += ' ';
    entry += direction;
    entry += ' ';
    entry += line;
    entry += '\n';
    WriteLine(entry);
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
