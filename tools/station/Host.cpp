/*
 * Asks the operating system for the machine's name, the user and the terminal, with one set of
 * bodies for Windows and another for POSIX. The functions share no state, and a failed name lookup
 * yields a fixed word instead of an error.
 */
#include "Host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

#include <cstdlib>

namespace zelk::station {

#ifdef _WIN32

std::string HostName() {
    // The DNS host name keeps the case it was given, as Linux's host name does; the NetBIOS
    // name would be upper case and cut at 15 characters.
    char name[256] = {};
    DWORD size = sizeof name;
    if (::GetComputerNameExA(ComputerNameDnsHostname, name, &size) && size > 0)
        return std::string(name, size);
    return "station";
}

std::string UserName() {
    char name[257] = {};
    DWORD size = sizeof name;
    // On return size counts the terminator too, unlike in HostName, so the name is taken as a C
    // string.
    if (::GetUserNameA(name, &size) && name[0] != '\0') return name;
    const char* user = std::getenv("USERNAME");
    return user != nullptr && *user != '\0' ? std::string(user) : std::string("unknown");
}

bool StandardOutputTakesLiveTable() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails on a file or pipe, which is how redirected output is told from a
    // console.
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

#else

std::string HostName() {
    // HOST_NAME_MAX leaves out the terminator, hence the extra byte.
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name) == 0 ? std::string(name) : std::string("station");
}

std::string UserName() {
    const char* user = std::getenv("USER");
    return user != nullptr && *user != '\0' ? std::string(user) : std::string("unknown");
}

bool StandardOutputTakesLiveTable() {
    return ::isatty(STDOUT_FILENO) == 1;
}

#endif

}  // namespace zelk::station
