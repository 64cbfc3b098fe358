#include "Host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

#include <cstdlib>

#include "text/Utf8.h"

namespace zelk::station {

#ifdef _WIN32

std::string HostName() {
    // The DNS host name keeps the case it was given, as Linux's host name does; the NetBIOS
    // name would be upper case and cut at 15 characters.
    // In UTF-8 whatever the ANSI code page.
    wchar_t name[256] = {};
    DWORD size = 256;
    if (::GetComputerNameExW(ComputerNameDnsHostname, name, &size) && size > 0)
        return Utf8FromWide(std::wstring_view(name, size));
    return "station";
}

std::string UserName() {
    wchar_t name[257] = {};
    DWORD size = 257;
    if (::GetUserNameW(name, &size) && name[0] != L'\0') return Utf8FromWide(name);
    const auto user = EnvironmentVariable("USERNAME");
    return user && !user->empty() ? *user : std::string("unknown");
}

bool StandardOutputTakesLiveTable() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

QuickEditOff::QuickEditOff() {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode)) return;
    saved_ = mode;
    // ENABLE_EXTENDED_FLAGS makes the QuickEdit bit count.
    changed_ = ::SetConsoleMode(in, (mode | ENABLE_EXTENDED_FLAGS) & ~ENABLE_QUICK_EDIT_MODE) != 0;
}

QuickEditOff::~QuickEditOff() {
    // Put back as found, with the extended flags, so that QuickEdit is on again if it was.
    if (changed_)
        ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), saved_ | ENABLE_EXTENDED_FLAGS);
}

#else

std::string HostName() {
    // HOST_NAME_MAX leaves out the terminator, hence the extra byte.
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name) == 0 ? std::string(name) : std::string("station");
}

std::string UserName() {
    const auto user = EnvironmentVariable("USER");
    return user && !user->empty() ? *user : std::string("unknown");
}

bool StandardOutputTakesLiveTable() {
    return ::isatty(STDOUT_FILENO) == 1;
}

QuickEditOff::QuickEditOff() = default;
QuickEditOff::~QuickEditOff() = default;

#endif

}  // namespace zelk::station
