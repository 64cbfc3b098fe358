/*
 * Routes the backend's system calls through one process-wide table of function pointers, filled
 * with captureless lambdas that forward their arguments and leave errno for the caller.
 */
#include "serial/linux/SystemCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zelk::posix {

SystemCalls RealSystemCalls() {
    // Entries fill the fields by position, so keep the header's order: flock and tcflush share a
    // signature, and swapping them would still compile.
    return SystemCalls{
        [](const char* path, int flags) { return ::open(path, flags); },
        [](int fd, unsigned long request, void* argument) {
            return ::ioctl(fd, request, argument);
        },
        [](int fd, int operation) { return ::flock(fd, operation); },
        [](int fd, termios* settings) { return ::tcgetattr(fd, settings); },
        [](int fd, int when, const termios* settings) { return ::tcsetattr(fd, when, settings); },
        [](int fd, int queues) { return ::tcflush(fd, queues); },
        [](pollfd* entries, nfds_t count, int timeoutMs) {
            return ::poll(entries, count, timeoutMs);
        },
        [](int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); },
        [](int fd, const void* buffer, std::size_t count) { return ::write(fd, buffer, count); },
        [](int fd, serial_icounter_struct* counts) { return ::ioctl(fd, TIOCGICOUNT, counts); },
    };
}

SystemCalls& Sys() {
    // Built once, on the first call; a swapped entry then stays for every caller until it is put
    // back.
    static SystemCalls calls = RealSystemCalls();
    return calls;
}

}  // namespace zelk::posix
