#include "browser-support/testkit/PrivateTmp.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace bsupport::testkit {

namespace {

bool WriteFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

std::string Reason(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

bool s_entered = false;

} // namespace

bool EnterPrivateTmp(std::string* why)
{
    if (s_entered)
        return true;
    if (::unshare(CLONE_NEWNS) != 0)
    {
        // Without the privilege, a user namespace in which we are root gives it.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        {
            *why = Reason("unshare");
            return false;
        }
        if (!WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        {
            *why = Reason("user namespace maps");
            return false;
        }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        *why = Reason("mount --make-rprivate /");
        return false;
    }
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    {
        *why = Reason("mount tmpfs /tmp");
        return false;
    }
    s_entered = true;
    return true;
}

} // namespace bsupport::testkit
