#pragma once
// FIFOs and sockets in place of files that a reader must refuse without waiting on them.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace opl::testing {

// A FIFO at path, mode 0600; false when it cannot be made.
inline bool MakeFifo(const std::string& path)
{
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// A Unix socket file at path, as a server that bound it leaves it; false when it cannot be made.
inline bool MakeSocketFile(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        return false;
    }
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Runs work on a thread and answers whether it returned within the limit, which only catches a
// hang. A reader still waiting at one of the FIFOs then is let go (each is opened for writing and
// closed, which the reader sees as the end of its file), so that the test ends and fails.
inline bool ReturnsWithoutAWriter(const std::vector<std::string>& fifos, const std::function<void()>& work,
                                  std::chrono::seconds limit = std::chrono::seconds(30))
{
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(limit) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        for (const std::string& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd != -1) {
                ::close(fd);
            }
        }
    }
    done.get();
    return false;
}

} // namespace opl::testing
