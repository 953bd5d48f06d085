#include "opl/system/log/ForkFresh.h"

#include <pthread.h>

#include <new>

#include "opl/system/io/LockForks.h"
#include "opl/system/ipc/OplLibrary.h"
#include "opl/system/log/LogForks.h"

namespace opl::system::log {

namespace {

// Trivially destructible, so that an object used while the process exits still finds them.
constinit std::atomic<std::uint64_t> forkCount{0};
constinit std::mutex beginning;

// The library lock first: the logs' process-wide objects are first made under it, which takes
// the mutexes below, so a fork finds none of them amid its making.
void PrepareLogs() noexcept
{
    COplLibrary::TakeForFork();
    forks::TakeConfigurations();
    forks::TakeNamespaces();
    forks::TakeTargets();
    forks::TakeNames();
    forks::TakeImageNameCache();
}

// In the parent and in the child alike.
void GiveLogsBack() noexcept
{
    forks::GiveImageNameCacheBack();
    forks::GiveNamesBack();
    forks::GiveTargetsBack();
    forks::GiveNamespacesBack();
    forks::GiveConfigurationsBack();
    COplLibrary::GiveBackAfterFork();
}

// In the child, which has this one thread: another thread of the parent may have been beginning
// an object anew, so the mutex is a new one too.
void LogsInChild() noexcept
{
    ::new (&beginning) std::mutex();
    forkCount.fetch_add(1, std::memory_order_relaxed);
    GiveLogsBack();
}

// Registered while the library loads, before any object counts forks. The file locks' handlers
// come first, so that a fork takes their mutex after these, in the order the code takes them:
// a target locks its file under its own mutex, and nothing is taken under the waits' mutex.
const bool registered = [] {
    (void)io::RegisterLockForkHandlers();
    return ::pthread_atfork(PrepareLogs, GiveLogsBack, LogsInChild) == 0;
}();

} // namespace

bool forks::Registered() noexcept
{
    return registered;
}

CForkFresh::CForkFresh() noexcept
{
    m_seen.store(forkCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::atomic<std::uint64_t>& CForkFresh::stForks() noexcept
{
    return forkCount;
}

std::mutex& CForkFresh::stBeginning() noexcept
{
    return beginning;
}

} // namespace opl::system::log
