/*
 * Forwards reads, writes and error-counter queries to the system through one shared, replaceable
 * table.
 */
#include "serial/posix/SystemCalls.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zelk::posix {

SystemCalls RealSystemCalls() {
    return SystemCalls{
        [](int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); },
        [](int fd, const void* buffer, std::size_t count) { return ::write(fd, buffer, count); },
        [](int fd, serial_icounter_struct* counts) { return ::ioctl(fd, TIOCGICOUNT, counts); },
    };
}

SystemCalls& Sys() {
    // Callers get a reference to this one table, so a swap needs no locking only while no other
    // thread uses it.
    static SystemCalls calls = RealSystemCalls();
    return calls;
}

}  // namespace zelk::posix
