#pragma once

// The system calls through which the serial backend opens, sets up and uses its port. A test
// swaps an entry to make a call fail the way a real line can but a pseudo-terminal cannot
// (EINTR, EIO, a short write, a rising error counter, a refused setting, a driver that offers
// low latency).

#include <linux/serial.h>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace zelk::posix {

struct SystemCalls {
    int (*open)(const char* path, int flags);
    // ioctl() for the requests that take a pointer argument (or none).
    int (*ioctl)(int fd, unsigned long request, void* argument);
    int (*flock)(int fd, int operation);
    int (*tcgetattr)(int fd, termios* settings);
    int (*tcsetattr)(int fd, int when, const termios* settings);
    int (*tcflush)(int fd, int queues);
    int (*poll)(pollfd* entries, nfds_t count, int timeoutMs);
    ssize_t (*read)(int fd, void* buffer, std::size_t count);
    ssize_t (*write)(int fd, const void* buffer, std::size_t count);
    // The driver's interrupt counters (TIOCGICOUNT); 0 on success, -1 with errno otherwise.
    int (*lineErrorCounts)(int fd, serial_icounter_struct* counts);
};

// The calls the system really offers.
SystemCalls RealSystemCalls();

// The calls the backend uses; starts as RealSystemCalls().
SystemCalls& Sys();

}  // namespace zelk::posix
