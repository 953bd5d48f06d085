#include "platform/localsocket/LocalConnect.h"

#include <fcntl.h>

#include <cerrno>

namespace platform::localsocket {

int ConnectWithoutWaiting(int fd, const sockaddr_un& address)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1)
        return -1;
    const bool blocking = (flags & O_NONBLOCK) == 0;
    if (blocking && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
        return -1;
    // A local connect never sleeps when non-blocking, so it is neither interrupted nor left in
    // progress: it is done or failed here.
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int error = result == 0 ? 0 : errno;
    if (blocking && ::fcntl(fd, F_SETFL, flags) == -1 && result == 0) {
        error = errno;
        result = -1;
    }
    if (result != 0)
        errno = error;
    return result;
}

} // namespace platform::localsocket
