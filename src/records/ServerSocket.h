#pragma once

// The two things the PostgreSQL store asks of the socket under a connection, where POSIX and
// Winsock differ in name only.

namespace zelk::records {

// Ends the connection on `socket` in both directions at once: a call blocked on it returns, and
// nothing more is sent over it. Unlike a cancel request, it opens nothing over the same path.
void CutSocket(int socket);

// Whether an idle connection's socket has something to read: a server that ended the
// connection has said so (a FATAL message, then the end of the stream), so the connection is
// stale and nothing sent on it would reach the server.
bool IdleSocketHasInput(int socket);

}  // namespace zelk::records
