#include "platform/localsocket/LocalConnect.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace platform::localsocket {

namespace {

thread_local const CConnectDeadline* tInnermost = nullptr;
thread_local FConnectPause tPause = nullptr;

// One connect of a socket already in non-blocking mode. A local connect never sleeps then, so it
// is neither interrupted nor left in progress: it is done or failed here. A failed one leaves the
// socket unconnected, and it may be tried again.
int ConnectOnce(int fd, const sockaddr_un& address)
{
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// Runs tries() on fd in non-blocking mode and puts the blocking mode back as it was.
template <class FTries>
int NonBlocking(int fd, FTries&& tries)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1)
        return -1;
    const bool blocking = (flags & O_NONBLOCK) == 0;
    if (blocking && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        return -1;
    int result = tries();
    int error = result == 0 ? 0 : errno;
    if (blocking && ::fcntl(fd, F_SETFL, flags) == -1 && result == 0) {
        error = errno;
        result = -1;
    }
    if (result != 0)
        errno = error;
    return result;
}

} // namespace

int ConnectWithoutWaiting(int fd, const sockaddr_un& address)
{
    return NonBlocking(fd, [&] {
        return ConnectOnce(fd, address);
    });
}

int ConnectUntil(int fd, const sockaddr_un& address, Clock::time_point deadline)
{
    return NonBlocking(fd, [&] {
        for (;;) {
            if (ConnectOnce(fd, address) == 0)
                return 0;
            const int error = errno;
            const Clock::time_point now = Clock::now();
            if (error != EAGAIN || now >= deadline) {
                errno = error;
                return -1;
            }
            const Clock::time_point next = std::min<Clock::time_point>(now + kFullQueueStep, deadline);
            if (tPause == nullptr) {
                std::this_thread::sleep_until(next);
            } else if (tPause(next)) {
                errno = EAGAIN;
                return -1;
            }
        }
    });
}

int Connect(int fd, const sockaddr_un& address)
{
    return ConnectUntil(fd, address, ConnectDeadline());
}

Clock::time_point ConnectDeadline()
{
    return tInnermost != nullptr ? tInnermost->Deadline() : Clock::now() + kFullQueueWait;
}

CConnectDeadline::CConnectDeadline(std::chrono::milliseconds wait, FConnectPause pause)
    : m_deadline(Clock::now() + std::max(wait, std::chrono::milliseconds(0))), m_outerPause(tPause), m_outer(tInnermost)
{
    if (m_outer != nullptr)
        m_deadline = std::min(m_deadline, m_outer->Deadline());
    if (pause != nullptr)
        tPause = pause;
    tInnermost = this;
}

CConnectDeadline::~CConnectDeadline()
{
    tInnermost = m_outer;
    tPause = m_outerPause;
}

} // namespace platform::localsocket
