/*
 * Maps a folder domain and four-character type to a directory path and, when asked, creates it.
 * PathOf answers the temporary folder from TMPDIR and the kernel-extensions folder from uname.
 * Every other pair goes through kTable, whose rows give a fixed path, a path below the home
 * directory, or nothing. FindFolder then requires the directory to exist, or makes it through
 * MakeFolders when create is set. It refuses paths too long for kMaxPathBytes and returns either
 * the path or one of two failure texts.
 */
#include "platform/folders/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace platform::folders {

namespace {

constexpr char kFindFailed[] = "FSFindFolder failed.";
constexpr char kMakePathFailed[] = "FSRefMakePath failed";

// HOME wins when it is set and non-empty; otherwise the password entry for the real user id is
// read with getpwuid_r. When sysconf gives no positive size, a 16384-byte buffer is used.
std::optional<std::string> Home()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // Fails on a lookup error, a missing entry, or an empty or null directory field.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    return std::string(found->pw_dir);
}

// None: the pair is listed but never gives a path. Home: path is appended to the home directory.
// Fixed: path is used whole.
enum class Base {
    None,
    Home,
    Fixed,
};

struct Place {
    FolderDomain domain;
    OSType type;
    Base base;
    const char* path; // below home, or the whole path
};

// Lookup takes the first row matching both domain and type, and a pair not listed fails like a
// None row. The current-user row appends "", so it gives the home directory itself.
constexpr Place kTable[] = {
    {kUserDomain, kDocumentsFolder, Base::Home, "/Documents"},
    {kUserDomain, kApplicationSupportFolder, Base::Home, "/Library/Application Support"},
    {kUserDomain, kCachesFolder, Base::Home, "/Library/Caches"},
    {kLocalDomain, kApplicationSupportFolder, Base::Fixed, "/usr/local/share"},
    {kUserDomain, kDesktopFolder, Base::Home, "/Desktop"},
    {kLocalDomain, kDesktopFolder, Base::None, nullptr},
    {kUserDomain, kCurrentUserFolder, Base::Home, ""},
    {kUserDomain, kApplicationsFolder, Base::Home, "/Applications"},
    {kLocalDomain, kApplicationsFolder, Base::Fixed, "/opt"},
    {kUserDomain, kEmpzFolder, Base::None, nullptr},
    {kLocalDomain, kEmpzFolder, Base::None, nullptr},
    {kUserDomain, kLogsFolder, Base::Home, "/Library/Logs"},
    {kUserDomain, kUsersFolder, Base::Fixed, "/home"},
    {kUserDomain, kTrashFolder, Base::Home, "/.Trash"},
};

bool IsDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the folder and the missing folders above it.
bool MakeFolders(const std::string& path, mode_t mode)
{
    // Creates each prefix ending before a slash, skipping the leading one, then the whole path:
    // "/a/b" makes "/a", then "/a/b". EEXIST is ignored so existing ancestors pass, and the final
    // IsDirectory check catches a prefix that exists as a file.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    return IsDirectory(path);
}

std::optional<std::string> PathOf(FolderDomain domain, OSType type)
{
    // Falls back to /tmp when TMPDIR is unset or empty.
    if (domain == kUserDomain && type == kTemporaryFolder) {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    }
    // Built from the running kernel's release name; if uname fails, there is no path.
    if (domain == kSystemDomain && type == kKernelExtensionsFolder) {
        utsname names{};
        if (::uname(&names) != 0)
            return std::nullopt;
        return std::string("/lib/modules/") + names.release;
    }
    for (const Place& place : kTable) {
        if (place.domain != domain || place.type != type)
            continue;
        if (place.base == Base::None)
            return std::nullopt;
        if (place.base == Base::Fixed)
            return std::string(place.path);
        // A failed home lookup passes through as nullopt.
        std::optional<std::string> home = Home();
        if (home)
            *home += place.path;
        return home;
    }
    return std::nullopt;
}

} // namespace

FolderPath FindFolder(FolderDomain domain, OSType type, bool create)
{
    FolderPath result;
    std::optional<std::string> path = PathOf(domain, type);
    if (!path) {
        result.failure = kFindFailed;
        return result;
    }
    // Home and Logs skip the existence check, so they are returned even when absent and are never
    // created.
    const bool alwaysThere = domain == kUserDomain && (type == kCurrentUserFolder || type == kLogsFolder);
    // create matters only for a missing folder. User-domain folders get 0700 and others 0755,
    // which mkdir then reduces by the umask.
    if (!alwaysThere && !IsDirectory(*path) && !(create && MakeFolders(*path, domain == kUserDomain ? 0700 : 0755))) {
        result.failure = kFindFailed;
        return result;
    }
    // The +1 counts a terminator: a 1023-byte path fits in 1024 and a 1024-byte one fails. This
    // check comes after creation, so a folder made above can still end in this failure.
    if (path->size() + 1 > kMaxPathBytes) {
        result.failure = kMakePathFailed;
        return result;
    }
    result.path = std::move(*path);
    return result;
}

} // namespace platform::folders
