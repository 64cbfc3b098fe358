#include "serial/win32/SystemCalls.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "text/Utf8.h"

namespace zelk::win32 {

#ifdef _WIN32
SystemCalls RealSystemCalls() {
    return SystemCalls{
        [](const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
            return ::CreateFileW(WideFromUtf8(path).c_str(), access, share, nullptr, creation,
                                 flags, nullptr);
        },
        [](HANDLE port, DCB* settings) { return ::GetCommState(port, settings); },
        [](HANDLE port, DCB* settings) { return ::SetCommState(port, settings); },
        [](HANDLE port, COMMTIMEOUTS* timeouts) { return ::SetCommTimeouts(port, timeouts); },
        [](HANDLE port, DWORD flags) { return ::PurgeComm(port, flags); },
        [](HANDLE port, DWORD inputQueueBytes, DWORD outputQueueBytes) {
            return ::SetupComm(port, inputQueueBytes, outputQueueBytes);
        },
        [](HANDLE port, DWORD* errors, COMSTAT* status) {
            return ::ClearCommError(port, errors, status);
        },
        [](HANDLE port, void* buffer, DWORD count, DWORD* read) {
            return ::ReadFile(port, buffer, count, read, nullptr);
        },
        [](HANDLE port, const void* buffer, DWORD count, DWORD* written) {
            return ::WriteFile(port, buffer, count, written, nullptr);
        },
        [](HANDLE handle) { return ::CloseHandle(handle); },
        [](const char* name) { return ::CreateEventA(nullptr, TRUE, FALSE, name); },
        [] { return ::GetLastError(); },
        // The system's words in UTF-8, as all text inside is, whatever the ANSI code page.
        [](DWORD error, char* text, DWORD size) -> DWORD {
            wchar_t wide[512] = {};
            const DWORD length =
                ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, wide, 512, nullptr);
            if (length == 0 || size == 0) return 0;
            const std::string utf8 = Utf8FromWide(std::wstring_view(wide, length));
            const std::size_t kept = std::min<std::size_t>(utf8.size(), size - 1);
            std::memcpy(text, utf8.data(), kept);
            text[kept] = '\0';
            return static_cast<DWORD>(kept);
        },
    };
}
#endif

SystemCalls& Sys() {
#ifdef _WIN32
    static SystemCalls calls = RealSystemCalls();
#else
    // Every entry starts as a null pointer here, so each one must be installed before the first
    // call through it.
    static SystemCalls calls{};
#endif
    return calls;
}

}  // namespace zelk::win32
