/*
 * Tells what lies at a socket path from lstat and one probe connect that never waits, and removes
 * the file only when that probe is refused. SocketAtPath checks the name's length, the file's type
 * and owner, then connects once; a success or EAGAIN means a listener runs. RemoveStaleSocket
 * unlinks only on kStale.
 */
#include "platform/localsocket/StaleSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/localsocket/LocalConnect.h"

namespace platform::localsocket {

ESocketAtPath SocketAtPath(const std::string& path)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The name and its terminating zero, copied on the next lines, must fit in sun_path.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return ESocketAtPath::kFailed;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat found;
    if (::lstat(path.c_str(), &found) != 0)
        return errno == ENOENT ? ESocketAtPath::kNothing : ESocketAtPath::kFailed;
    // lstat does not follow links, so a link to a socket counts as kNotOurs.
    if (!S_ISSOCK(found.st_mode) || found.st_uid != ::getuid())
        return ESocketAtPath::kNotOurs;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe == -1)
        return ESocketAtPath::kFailed;
    // A full queue fails at once with EAGAIN, and its listener runs.
    const int connected = ConnectWithoutWaiting(probe, address);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(probe);
    if (connected == 0 || error == EAGAIN)
        return ESocketAtPath::kLive;
    errno = error;
    switch (error) {
    case ECONNREFUSED:
        return ESocketAtPath::kStale;
    case ENOENT:
        return ESocketAtPath::kNothing; // removed meanwhile
    default:
        return ESocketAtPath::kFailed;
    }
}

ESocketAtPath RemoveStaleSocket(const std::string& path)
{
    const ESocketAtPath found = SocketAtPath(path);
    // ENOENT means the file is gone already, so kStale is still returned.
    if (found == ESocketAtPath::kStale && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return ESocketAtPath::kFailed;
    return found;
}

} // namespace platform::localsocket
