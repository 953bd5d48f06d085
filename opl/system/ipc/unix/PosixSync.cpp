/*
 * Provides helpers that build absolute deadlines on CLOCK_MONOTONIC and a condition variable whose
 * timed waits use that same clock. MonotonicDeadline produces the timespec that both WaitUntil and
 * the mutex's timed lock expect.
 */
#include "opl/system/ipc/unix/PosixSync.h"

#include <cerrno>

namespace opl::internal {

timespec MonotonicDeadline(Timeout::Type ms) noexcept
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // ms = 1500 at tv_nsec = 700000000 adds 1 s and 500000000 ns. That gives 1200000000 ns, which
    // carries to +2 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

bool DeadlinePassed(const timespec& deadline) noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Reaching the deadline exactly counts as passed.
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

CMonotonicCondition::CMonotonicCondition() noexcept
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Without the monotonic clock setting, pthread_cond_timedwait would read the deadlines from
    // MonotonicDeadline against the realtime clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_Cond, &attr);
    pthread_condattr_destroy(&attr);
}

bool CMonotonicCondition::WaitUntil(CPlainMutex& mutex, const timespec& deadline)
{
    // Only ETIMEDOUT gives false. A signal, a spurious wake-up or any other error returns true,
    // and the caller re-tests its predicate.
    return pthread_cond_timedwait(&m_Cond, mutex.Native(), &deadline) != ETIMEDOUT;
}

} // namespace opl::internal
