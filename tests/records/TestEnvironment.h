#pragma once

// The environment variables a test sets and takes back, and the local time zone read again after
// TZ changed: setenv and tzset on Linux, their underscored forms on Windows.

#include <stdlib.h>
#include <time.h>

#include <string>

namespace zelk::testing {

// Sets `name` to `value`; an empty value takes the variable away.
inline void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value.c_str());  // "" removes it
#else
    if (value.empty()) {
        ::unsetenv(name.c_str());
    } else {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
#endif
}

// TZ set to `zone` (or taken away when empty), and the C library's local time following it.
inline void SetTimeZone(const std::string& zone) {
    SetEnvironment("TZ", zone);
#ifdef _WIN32
    ::_tzset();
#else
    ::tzset();
#endif
}

// The variable that names where the default records store lives.
inline const char* DataHomeVariable() {
#ifdef _WIN32
    return "LOCALAPPDATA";
#else
    return "XDG_DATA_HOME";
#endif
}

}  // namespace zelk::testing
