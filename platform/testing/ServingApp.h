#pragma once

// Test helper: the options app that serves the request channel's socket, found from the peer
// credentials of a connection to it, for tests where a client of ours started it (it is no child
// of the test's).

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "opl/testing/Wait.h"
#include "platform/services/Channel.h"
#include "platform/services/SocketIo.h"

namespace platform::testsupport {

// The process serving the options app's socket; -1 for none.
inline pid_t ServingPid()
{
    sockaddr_un address;
    if (!platform::services::detail::UnixAddress(platform::services::SocketPath(), &address))
        return -1;
    platform::services::detail::CFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : -1;
}

// What a descriptor of a process names ("/dev/null", "pipe:[...]"); "" when it has none.
inline std::string DescriptorOf(pid_t pid, int fd)
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error).string();
}

// Whether the process has ended (gone, or a zombie that its parent has not reaped yet).
inline bool ProcessEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t name = line.rfind(')');
    return name == std::string::npos || line.compare(name, 3, ") Z") == 0;
}

// Ends the app that serves the socket, if any, and waits (generously bounded) until it has
// ended: its socket refuses connects as soon as its quit begins, while it still holds its lock.
inline void EndServingApp()
{
    const pid_t app = ServingPid();
    if (app > 0) {
        ::kill(app, SIGTERM);
        opl::testing::WaitUntil(
            [app] {
                return ProcessEnded(app);
            },
            std::chrono::seconds(20));
    }
}

} // namespace platform::testsupport
