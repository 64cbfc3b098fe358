#pragma once

// The system calls through which the serial backend moves bytes and asks for line errors.
// A test swaps an entry to make a call fail the way a real line can but a pseudo-terminal
// cannot (EINTR, EIO, a short write, a rising error counter).

#include <linux/serial.h>
#include <sys/types.h>

#include <cstddef>

namespace zelk::posix {

struct SystemCalls {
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
