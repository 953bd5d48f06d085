/*
 * Answers the current process's name, either as a std::string or as a new CFString, from a test
 * override when one is set, else from the executable's base name.
 */
#include "platform/processinfo/ProcessInfo.h"

#include <unistd.h>

#include <climits>
#include <mutex>

namespace platform::processinfo {

namespace {

std::mutex g_mutex;
std::optional<std::string> g_testName;

} // namespace

std::optional<std::string> CurrentProcessName()
{
    {
        std::lock_guard lock(g_mutex);
        // The lock covers only the override; the executable's name needs none.
        if (g_testName)
            return g_testName;
    }
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink does not terminate the text, and a result filling the whole buffer may be cut
    // short, so both cases give nullopt.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path)
        return std::nullopt;
    const std::string exe(path, static_cast<std::size_t>(n));
    // With no '/', rfind gives npos and npos + 1 wraps to 0, keeping the whole path.
    return exe.substr(exe.rfind('/') + 1);
}

CFStringRef CopyCurrentProcessName()
{
    const std::optional<std::string> name = CurrentProcessName();
    return name ? CFStringCreateWithCString(kCFAllocatorDefault, name->c_str(), kCFStringEncodingUTF8) : nullptr;
}

void SetProcessNameForTesting(std::optional<std::string> name)
{
    std::lock_guard lock(g_mutex);
    g_testName = std::move(name);
}

} // namespace platform::processinfo
