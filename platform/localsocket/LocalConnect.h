#pragma once
// Stand-in for the Mac's connect() on a local stream socket, which fails at once when the
// listener's queue is full; Linux's blocking connect waits for room instead, for as long as the
// listener likes (one of another user who never accepts, at an address fixed in /tmp).
//
// A busy listener (a burst of clients at an agent with a short queue) makes room again within
// moments, so a connect tries a full queue again in steps of kFullQueueStep until a deadline. One
// deadline covers all the connects of one request: the request opens a CConnectDeadline, and the
// connects, retries and repetitions under it share it. A connect outside any such scope has a
// deadline of its own, kFullQueueWait from its start.

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>

namespace platform::localsocket {

using Clock = std::chrono::steady_clock;

// How long the connects of one request wait in all for room in a listener's full queue.
inline constexpr std::chrono::milliseconds kFullQueueWait{3000};
// The pause between two tries at a full queue.
inline constexpr std::chrono::milliseconds kFullQueueStep{10};

// Connects the stream socket fd to address without waiting for the listener's queue: a full
// queue fails with EAGAIN. The socket keeps its blocking mode. 0, or -1 with errno set.
int ConnectWithoutWaiting(int fd, const sockaddr_un& address);

// Connects as ConnectWithoutWaiting, but tries a full queue again every kFullQueueStep until
// deadline, or until the pause of the thread's CConnectDeadline ends the wait; then it fails with
// EAGAIN. A deadline already passed gives one try. Every other failure is returned at once.
int ConnectUntil(int fd, const sockaddr_un& address, Clock::time_point deadline);

// ConnectUntil with the deadline of the request that this thread runs (ConnectDeadline()).
int Connect(int fd, const sockaddr_un& address);

// The deadline of the innermost CConnectDeadline alive on this thread; without one, kFullQueueWait
// from now.
Clock::time_point ConnectDeadline();

// A pause between two tries at a full queue: it waits until the next try at until (or less), and
// answers true when the wait is to end at once instead, as at its deadline.
using FConnectPause = bool (*)(Clock::time_point until);

// While it lives, the connects on this thread wait for room until one deadline: wait from its
// making, or the earlier deadline of an enclosing scope. A wait of 0 makes every connect under it
// fail a full queue at once. pause (when given, else that of the enclosing scope; without one, a
// sleep) makes the pauses between the tries. Not to be moved to another thread.
class CConnectDeadline {
public:
    explicit CConnectDeadline(std::chrono::milliseconds wait = kFullQueueWait, FConnectPause pause = nullptr);
    ~CConnectDeadline();
    CConnectDeadline(const CConnectDeadline&) = delete;
    CConnectDeadline& operator=(const CConnectDeadline&) = delete;

    Clock::time_point Deadline() const { return m_deadline; }

private:
    Clock::time_point m_deadline;
    FConnectPause m_outerPause; // put back when the scope ends
    const CConnectDeadline* m_outer;
};

} // namespace platform::localsocket
