#pragma once
// Stand-in for the Mac's connect() on a local stream socket, which fails at once when the
// listener's queue is full; Linux's blocking connect waits for room instead, for as long as the
// listener likes (one of another user who never accepts, at an address fixed in /tmp).

#include <sys/socket.h>
#include <sys/un.h>

namespace platform::localsocket {

// Connects the stream socket fd to address without waiting for the listener's queue: a full
// queue fails with EAGAIN. The socket keeps its blocking mode. 0, or -1 with errno set.
int ConnectWithoutWaiting(int fd, const sockaddr_un& address);

} // namespace platform::localsocket
