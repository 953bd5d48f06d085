#include "opl/system/log/ForkFresh.h"

#include <pthread.h>

#include <new>

namespace opl::system::log {

namespace {

// Trivially destructible, so that an object used while the process exits still finds them.
constinit std::atomic<std::uint64_t> forks{0};
constinit std::mutex beginning;

// In the child, which has this one thread: another thread of the parent may have been beginning
// an object anew, so the mutex is a new one too.
void CountFork() noexcept
{
    ::new (&beginning) std::mutex();
    forks.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

CForkFresh::CForkFresh() noexcept
{
    // Before the count is read: a fork from here on counts for this object.
    static const bool counted = ::pthread_atfork(nullptr, nullptr, CountFork) == 0;
    (void)counted;
    m_seen.store(forks.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::atomic<std::uint64_t>& CForkFresh::stForks() noexcept
{
    return forks;
}

std::mutex& CForkFresh::stBeginning() noexcept
{
    return beginning;
}

} // namespace opl::system::log
