/*
 * Shuts a socket down both ways but leaves its descriptor open, and polls an idle one without
 * waiting.
 */
#include "records/ServerSocket.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

namespace zelk::records {

#ifdef _WIN32

void CutSocket(int socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

bool IdleSocketHasInput(int socket) {
    WSAPOLLFD watched{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    return ::WSAPoll(&watched, 1, 0) > 0;
}

#else

void CutSocket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
}

bool IdleSocketHasInput(int socket) {
    pollfd watched{socket, POLLIN, 0};
    // Also true on a hang-up or error, which poll reports unasked; a failed poll (-1) gives false.
    return ::poll(&watched, 1, 0) > 0;
}

#endif

}  // namespace zelk::records
