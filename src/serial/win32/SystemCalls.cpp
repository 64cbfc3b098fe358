/*
 * Binds the entries of the call table to their Win32 functions and hands out the one table the
 * process shares. Sys() returns it by reference, so an entry replaced there takes effect at the
 * next call made through it.
 */
#include "serial/win32/SystemCalls.h"

namespace zelk::win32 {

#ifdef _WIN32
SystemCalls RealSystemCalls() {
    // The lambdas are matched to the fields by position alone. getCommState and setCommState have
    // the same signature, so exchanging those two would still compile.
    return SystemCalls{
        [](const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
            return ::CreateFileA(path, access, share, nullptr, creation, flags, nullptr);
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
        [](DWORD error, char* text, DWORD size) {
            return ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, text, size, nullptr);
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
