#pragma once

// Test and benchmark helper: a network namespace of the calling process's own (through a user
// namespace when it lacks the privilege, as `unshare -rn` does) and addresses added to its
// loopback device with the ip tool. Only a process without threads can enter one.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace platform::testsupport {

inline bool WriteProcFile(const char* path, const char* text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    ::close(fd);
    return ok;
}

inline bool EnterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) == 0)
        return true;
    const unsigned uid = ::getuid();
    const unsigned gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    char map[64];
    std::snprintf(map, sizeof map, "0 %u 1", uid);
    if (!WriteProcFile("/proc/self/uid_map", map))
        return false;
    WriteProcFile("/proc/self/setgroups", "deny");
    std::snprintf(map, sizeof map, "0 %u 1", gid);
    return WriteProcFile("/proc/self/gid_map", map);
}

// The ip tool's path; null when it is not installed.
inline const char* IpTool()
{
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return nullptr;
}

// `ip addr add <address> dev lo`; true when it succeeded.
inline bool AddLoopbackAddress(const char* ip, const std::string& address)
{
    const char* argv[] = {"ip", "addr", "add", address.c_str(), "dev", "lo", nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, ip, nullptr, nullptr, const_cast<char* const*>(argv), ::environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform::testsupport
