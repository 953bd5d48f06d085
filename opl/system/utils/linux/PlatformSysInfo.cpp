/*
 * Answers process, thread, executable, OS and CPU queries on Linux. Every executable lookup starts
 * at ReadExecutableLink on /proc/<pid>/exe. The narrow full path is the base, and the wide full
 * path converts it from UTF-8. The file-name variants keep what follows the last slash, and
 * IsProcessRunning builds on the wide file name, with a signal-0 probe as its fallback. The OS
 * version comes from uname, and the CPU counts come from sysconf.
 */
#include "opl/system/utils/PlatformSysInfo.h"

#include <errno.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "opl/encode/StrConv.h"

namespace opl::system::utils {

namespace {

constexpr char kDeletedSuffix[] = " (deleted)";

// The target of /proc/<pid>/exe, or false when it cannot be read.
bool ReadExecutableLink(int pid, CStrA& target)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
    // readlink neither terminates the text nor reports truncation, so a result that fills the room
    // is retried with twice the room. A 300-byte target fills 256 bytes and then fits in 512.
    // Targets of 65536 bytes or more fail.
    for (size_t room = 256; room <= 65536; room *= 2) {
        target.Resize(room);
        const ssize_t n = ::readlink(link, target.Get(), room);
        if (n < 0) {
            target.Empty();
            return false;
        }
        if (static_cast<size_t>(n) < room) {
            // readlink returns the exact byte count, so resizing to it gives the precise length.
            target.Resize(static_cast<size_t>(n));
            // The kernel marks an executable that was replaced or removed after the start.
            const size_t suffix = sizeof kDeletedSuffix - 1;
            // The length test keeps a target that consists of the suffix alone.
            if (target.Length() > suffix &&
                std::memcmp(target.Get() + target.Length() - suffix, kDeletedSuffix, suffix) == 0) {
                target.Resize(target.Length() - suffix);
            }
            return true;
        }
    }
    target.Empty();
    return false;
}

} // namespace

int CPlatformSysInfo::CurrentProcessId()
{
    return static_cast<int>(::getpid());
}

CPlatformSysInfo::ThreadIdType CPlatformSysInfo::CurrentThreadId()
{
    return ThreadIdType(::pthread_self());
}

bool CPlatformSysInfo::IsThreadIdEqual(const ThreadIdType& a, const ThreadIdType& b)
{
    return ::pthread_equal(a.GetPlfTid(), b.GetPlfTid()) != 0;
}

RetCodeFull CPlatformSysInfo::PidToProcessImageFullPath(const int& pid, CStrA& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CPlatformSysInfo::PidToProcessImageFullPath", rc);
    if (!ReadExecutableLink(pid, path)) {
        rc.Set(O_E_FAILURE);
    }
    return rc;
}

RetCodeFull CPlatformSysInfo::PidToProcessImageFullPath(const int& pid, CStrW& path)
{
    CStrA target;
    RetCodeFull rc = PidToProcessImageFullPath(pid, target);
    if (rc.Succeeded()) {
        // A target that is not valid UTF-8 makes this conversion throw, which the tests expect
        // from every path function.
        path = CStrUtfT<CStrA, CStrW>(target).ToUtfW();
    }
    return rc;
}

RetCodeFull CPlatformSysInfo::PidToProcessImageFileName(const int& pid, CStrA& name)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CPlatformSysInfo::PidToProcessImageFileName", rc);
    CStrA path;
    rc = PidToProcessImageFullPath(pid, path);
    if (rc.Failed()) {
        return rc;
    }
    // An empty string may hand out null, which is read here as "".
    const char* const start = path.Get() != nullptr ? path.Get() : "";
    const char* const slash = std::strrchr(start, '/');
    // A path without a slash is its own file name.
    name = CStrA(slash != nullptr ? slash + 1 : start);
    return rc;
}

RetCodeFull CPlatformSysInfo::PidToProcessImageFileName(const int& pid, CStrW& name)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CPlatformSysInfo::PidToProcessImageFileName", rc);
    CStrW path;
    rc = PidToProcessImageFullPath(pid, path);
    if (rc.Failed()) {
        return rc;
    }
    // Searching from size_t(-1) starts at the end; a result of -1 means there is no slash and the
    // whole path is the name.
    const long slash = path.ReverseFind(L'/', static_cast<size_t>(-1));
    if (slash >= 0) {
        path.Remove(0, static_cast<size_t>(slash) + 1);
    }
    name <<= path;
    return rc;
}

RetCodeFull CPlatformSysInfo::IsProcessRunning(const int& pid)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CPlatformSysInfo::IsProcessRunning", rc);
    CStrW name;
    // A path that is not valid UTF-8 throws its conversion's failure, which passes on.
    rc = PidToProcessImageFileName(pid, name);
    if (rc.Succeeded()) {
        // A lookup that succeeds but yields an empty name gives O_S_FALSE.
        if (name.IsEmpty()) {
            rc.Set(O_S_FALSE);
        }
        return rc;
    }
    // Another user's process hides its executable; whether it exists is still known.
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
        rc.Resume();
    }
    return rc;
}

RetCodeFull CPlatformSysInfo::GetOsVersionInfo(OsVersionInfo& info)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CPlatformSysInfo::GetOsVersionInfo", rc);
    struct utsname names;
    if (::uname(&names) != 0) {
        return rc;
    }
    info.text = CStrUtfT<CStrA, CStrW>(CStrA(names.version)).ToUtfW();
    // A release such as "6.1.0-18-amd64" fills the four numbers as 6, 1, 0 and 18.
    info.StrA2Version(CStrA(names.release));
    return rc;
}

int CpuInfo::GetProcessorCount()
{
    const long n = ::sysconf(_SC_NPROCESSORS_CONF);
    // A failed sysconf returns -1, which becomes 0 like any other non-positive answer.
    return n > 0 ? static_cast<int>(n) : 0;
}

int CpuInfo::GetLogicalProcessorCount()
{
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 0;
}

int CpuInfo::GetPhysicalCoreCount()
{
    // The physical count is the configured processor count.
    return GetProcessorCount();
}

} // namespace opl::system::utils
