#include "ui/mac/DriveOptions/app/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int sic_create(const char* name, si_checker** out)
{
    if (name == nullptr || out == nullptr) {
        return 1;
    }
    const size_t size = std::strlen(name) + 33;
    char* path = static_cast<char*>(std::malloc(size));
    if (path == nullptr) {
        return 2;
    }
    const int written =
        std::snprintf(path, size, "%s%s%d%s", "/tmp/", name, static_cast<int>(::getuid()), ".odrivelock");
    if (written < 0 || static_cast<size_t>(written) >= size) {
        std::free(path);
        return 1;
    }
    si_checker* checker = static_cast<si_checker*>(std::malloc(sizeof(si_checker)));
    if (checker == nullptr) {
        std::free(path);
        return 2;
    }
    checker->path = path;
    checker->fd = -1;
    *out = checker;
    return 0;
}

namespace {

void Explain(char* why, size_t size, const std::string& text)
{
    if (why != nullptr && size > 0) {
        std::snprintf(why, size, "%s", text.c_str());
    }
}

} // namespace

namespace {

void (*g_pBeforeLockForTests)() = nullptr;
void (*g_pWithinUnlockForTests)() = nullptr;

// One attempt on the file at the path: 1 locked, 0 held elsewhere, -1 refused, 2 when the file
// locked is no longer the one at the path.
int LockOnce(si_checker* checker, char* why, size_t size)
{
    // Never through a link someone planted at the path, and never a file of another user.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(checker->path, flags | O_CREAT, 0600);
    if (fd < 0) {
        fd = ::open(checker->path, flags);
        if (fd < 0) {
            const int error = errno;
            Explain(why, size,
                    std::string("the lock file ") + checker->path + " cannot be opened: " + std::strerror(error));
            return -1;
        }
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        Explain(why, size, std::string("the lock file ") + checker->path + " is not a regular file of this user");
        return -1;
    }
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        Explain(why, size,
                std::string("the lock file ") + checker->path + " cannot be made private: " + std::strerror(error));
        return -1;
    }
    if (g_pBeforeLockForTests != nullptr) {
        g_pBeforeLockForTests();
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            Explain(why, size, std::string("another instance holds the lock ") + checker->path);
            return 0;
        }
        Explain(why, size,
                std::string("the lock file ") + checker->path + " cannot be locked: " + std::strerror(error));
        return -1;
    }
    // An instance that quits deletes its file and then unlocks it: a file opened before the
    // delete and locked after the unlock is gone from the path, and the next start would lock anew.
    struct stat atPath;
    if (::lstat(checker->path, &atPath) != 0 || atPath.st_dev != info.st_dev || atPath.st_ino != info.st_ino) {
        ::close(fd);
        return 2;
    }
    checker->fd = fd;
    return 1;
}

} // namespace

void SetBeforeLockForTests(void (*hook)())
{
    g_pBeforeLockForTests = hook;
}

void SetWithinUnlockForTests(void (*hook)())
{
    g_pWithinUnlockForTests = hook;
}

int sic_try_lock_reason(si_checker* checker, char* why, size_t size)
{
    if (checker == nullptr || checker->fd != -1) {
        Explain(why, size, checker == nullptr ? "no lock record" : "the record holds its lock already");
        return -1;
    }
    // Each file that was replaced meanwhile belonged to an instance that quit; a few rounds settle it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int result = LockOnce(checker, why, size);
        if (result != 2) {
            return result;
        }
    }
    Explain(why, size, std::string("the lock file ") + checker->path + " keeps being replaced");
    return -1;
}

int sic_try_lock(si_checker* checker)
{
    return sic_try_lock_reason(checker, nullptr, 0) == 1 ? 1 : 0;
}

void sic_unlock(si_checker* checker)
{
    if (checker == nullptr || checker->fd == -1) {
        return;
    }
    // Deleted while still locked: a start that locks from now on locks the file at the path
    // (a new one), never this one on its way out, which the next start would not see. Only the
    // file that this record locked goes: where a cleaner took it and a later start made its own,
    // that one stays. No call removes a name only while it names a given file, so a file that
    // takes the path between the check and the unlink would still go; the check comes last,
    // right before the unlink, to keep that window as short as it can be.
    struct stat locked;
    struct stat atPath;
    if (::fstat(checker->fd, &locked) == 0 && ::lstat(checker->path, &atPath) == 0 && atPath.st_dev == locked.st_dev &&
        atPath.st_ino == locked.st_ino) {
        ::unlink(checker->path);
    }
    if (g_pWithinUnlockForTests != nullptr) {
        g_pWithinUnlockForTests();
    }
    ::flock(checker->fd, LOCK_UN);
    ::close(checker->fd);
    checker->fd = -1;
}

void sic_destroy(si_checker** checker)
{
    if (checker == nullptr || *checker == nullptr) {
        return;
    }
    sic_unlock(*checker);
    std::free((*checker)->path);
    std::free(*checker);
    *checker = nullptr;
}
