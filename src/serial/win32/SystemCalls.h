#pragma once

// The Win32 calls through which the serial backend opens, sets up and uses its port. A test
// swaps an entry to make a call fail, a driver take part of a write, a line error arrive while
// a wait blocks, or a byte arrive during a wait, which real COM ports do but not on demand.

#include "serial/win32/Win32Api.h"

namespace zelk::win32 {

struct SystemCalls {
    // CreateFileA with no security attributes and no template.
    HANDLE (*createFile)(const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags);
    BOOL (*getCommState)(HANDLE port, DCB* settings);
    BOOL (*setCommState)(HANDLE port, DCB* settings);
    BOOL (*setCommTimeouts)(HANDLE port, COMMTIMEOUTS* timeouts);
    BOOL (*purgeComm)(HANDLE port, DWORD flags);
    BOOL (*setupComm)(HANDLE port, DWORD inputQueueBytes, DWORD outputQueueBytes);
    BOOL (*clearCommError)(HANDLE port, DWORD* errors, COMSTAT* status);
    // ReadFile and WriteFile, synchronous (no overlapped structure).
    BOOL (*readFile)(HANDLE port, void* buffer, DWORD count, DWORD* read);
    BOOL (*writeFile)(HANDLE port, const void* buffer, DWORD count, DWORD* written);
    BOOL (*closeHandle)(HANDLE handle);
    // CreateEventA of a named manual-reset event, not signalled, with no security attributes.
    HANDLE (*createNamedEvent)(const char* name);
    DWORD (*getLastError)();
    // FormatMessageA of the system's text for `error`, without inserts, into `text`; the
    // length written, 0 when the system has no text.
    DWORD (*formatMessage)(DWORD error, char* text, DWORD size);
};

#ifdef _WIN32
// The calls the system really offers.
SystemCalls RealSystemCalls();
#endif

// The calls the backend uses: on Windows it starts as RealSystemCalls(); elsewhere there is no
// such system, and whoever drives the backend (its tests) installs calls first.
SystemCalls& Sys();

}  // namespace zelk::win32
