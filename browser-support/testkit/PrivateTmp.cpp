#include "browser-support/testkit/PrivateTmp.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>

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

// The first component below /tmp of path ("ci" for "/tmp/ci/build/x"), or "" when the path
// does not lie under /tmp.
std::string TopEntryBelowTmp(const std::string& path)
{
    const std::string prefix = "/tmp/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return std::string();
    const std::string rest = path.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

// The folders of /tmp that the running test needs (its program and working folder, when the
// tree was checked out below /tmp): they must stay visible under the private /tmp.
std::set<std::string> EntriesToKeep()
{
    std::set<std::string> keep;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0)
        keep.insert(TopEntryBelowTmp(std::string(buffer, static_cast<size_t>(length))));
    if (::getcwd(buffer, sizeof buffer) != nullptr)
        keep.insert(TopEntryBelowTmp(buffer));
    keep.erase(std::string());
    return keep;
}

} // namespace

bool EnterPrivateTmp(std::string* why)
{
    if (s_entered)
        return true;
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the privilege, a user namespace in which we are root gives it.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            *why = Reason("unshare");
            return false;
        }
        if (!WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            *why = Reason("user namespace maps");
            return false;
        }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = Reason("mount --make-rprivate /");
        return false;
    }
    const std::set<std::string> keep = EntriesToKeep();
    const int oldTmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (oldTmp < 0) {
        *why = Reason("open /tmp");
        return false;
    }
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        *why = Reason("mount tmpfs /tmp");
        ::close(oldTmp);
        return false;
    }
    for (const std::string& entry : keep) {
        const std::string from = "/proc/self/fd/" + std::to_string(oldTmp) + "/" + entry;
        const std::string to = "/tmp/" + entry;
        if (::mkdir(to.c_str(), 0700) != 0 ||
            ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            *why = Reason(("bind " + to).c_str());
            ::close(oldTmp);
            return false;
        }
    }
    ::close(oldTmp);
    s_entered = true;
    return true;
}

} // namespace bsupport::testkit
