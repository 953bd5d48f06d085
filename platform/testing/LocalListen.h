#pragma once

// Test helper: a listening local stream socket at a path, as the test listeners make it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace platform::testsupport {

// Listens at path with backlog and fills in *address; the descriptor (close-on-exec), or -1. A
// socket file already at path is removed first: a server of an earlier test that is still
// ending may hold the name, and it removes only its own socket file when it goes.
inline int ListenAt(const std::string& path, int backlog, sockaddr_un* address)
{
    *address = sockaddr_un{};
    if (path.size() >= sizeof address->sun_path)
        return -1;
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(address), sizeof *address) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace platform::testsupport
