#pragma once

// Test helper: a listening local stream socket at a path, as the test listeners make it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

// Connects to the listener at address without waiting until its queue is full, as a burst of
// clients would fill it; the connected descriptors, to be closed by the caller. *full tells whether
// the last connect found the queue full. The kernel takes one more than the backlog; the bound
// only stops a runaway loop.
inline std::vector<int> FillQueue(const sockaddr_un& address, bool* full)
{
    std::vector<int> queued;
    *full = false;
    while (queued.size() < 64) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            *full = errno == EAGAIN;
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    return queued;
}

} // namespace platform::testsupport
