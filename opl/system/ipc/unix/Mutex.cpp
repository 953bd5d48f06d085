#include "opl/system/ipc/Mutex.h"

#include <cerrno>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "opl/system/ipc/unix/PosixSync.h"

namespace opl {

namespace {

// Waits for the mutex until the monotonic deadline; answers 0, ETIMEDOUT or another error.
int LockUntil(pthread_mutex_t* mutex, const timespec& deadline)
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer does not intercept pthread_mutex_clocklock and would then miss the
    // acquisition, so sanitized builds wait with the realtime call in slices of the monotonic rest.
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long restNs =
            (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
        if (restNs <= 0) {
            const int err = pthread_mutex_trylock(mutex);
            return err == EBUSY ? ETIMEDOUT : err;
        }
        timespec wallDeadline{};
        clock_gettime(CLOCK_REALTIME, &wallDeadline);
        restNs += wallDeadline.tv_nsec;
        wallDeadline.tv_sec += static_cast<time_t>(restNs / 1000000000LL);
        wallDeadline.tv_nsec = static_cast<long>(restNs % 1000000000LL);
        const int err = pthread_mutex_timedlock(mutex, &wallDeadline);
        if (err != ETIMEDOUT) {
            return err;
        }
    }
#else
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

// Takes the mutex within ms (0: only if free now); answers whether it did, and else sets rc, with
// O_E_WAIT_TIMEOUT when the time ran out.
bool LockWithin(pthread_mutex_t* mutex, Timeout::Type ms, RetCodeFull& rc)
{
    int err = 0;
    if (ms == 0) {
        err = pthread_mutex_trylock(mutex);
    } else {
        err = LockUntil(mutex, internal::MonotonicDeadline(ms));
        if (err == ETIMEDOUT) {
            err = EBUSY;
        }
    }
    if (err != 0) {
        rc.SetSysErr(err);
        if (err == EBUSY) {
            rc.Set(O_E_WAIT_TIMEOUT);
        }
        return false;
    }
    return true;
}

void InitRecursive(pthread_mutex_t& mutex) noexcept
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

} // namespace

CMutex::CMutex() noexcept
{
    InitRecursive(m_Mutex);
}

CMutex::~CMutex()
{
    pthread_mutex_destroy(&m_Mutex);
}

void CMutex::BeginAnewInForkedChild() noexcept
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer sees no unlock in a new init: it would take the mutex as held for ever.
    (void)__tsan_mutex_pre_unlock(&m_Mutex, __tsan_mutex_recursive_unlock);
    __tsan_mutex_post_unlock(&m_Mutex, __tsan_mutex_recursive_unlock);
#endif
    InitRecursive(m_Mutex);
}

RetCodeFull CMutex::Lock()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CMutex::Lock [RetCode (CMutex::*PFN)()]", rc);
    const int err = pthread_mutex_lock(&m_Mutex);
    if (err != 0) {
        rc.SetSysErr(err);
    }
    return rc;
}

RetCodeFull CMutex::Lock(Timeout::Type ms)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CMutex::Lock [RetCode (CMutex::*PFN)(Timeout::Type)]", rc);
    LockWithin(&m_Mutex, ms, rc);
    return rc;
}

void CMutex::Unlock()
{
    pthread_mutex_unlock(&m_Mutex);
}

bool CForkHeldMutex::HeldHere() const noexcept
{
    const pthread_t holder = m_holder.load(std::memory_order_relaxed);
    return holder != pthread_t{} && pthread_equal(holder, pthread_self()) != 0;
}

void CForkHeldMutex::Taken() noexcept
{
    m_depth = 1;
    m_holder.store(pthread_self(), std::memory_order_relaxed);
}

RetCodeFull CForkHeldMutex::Lock()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CForkHeldMutex::Lock [RetCode (CForkHeldMutex::*PFN)()]", rc);
    if (HeldHere()) {
        ++m_depth;
        return rc;
    }
    const int err = pthread_mutex_lock(&m_mutex);
    if (err != 0) {
        rc.SetSysErr(err);
        return rc;
    }
    Taken();
    return rc;
}

RetCodeFull CForkHeldMutex::Lock(Timeout::Type ms)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CForkHeldMutex::Lock [RetCode (CForkHeldMutex::*PFN)(Timeout::Type)]", rc);
    if (HeldHere()) {
        ++m_depth;
        return rc;
    }
    if (!LockWithin(&m_mutex, ms, rc)) {
        return rc;
    }
    Taken();
    return rc;
}

void CForkHeldMutex::Unlock()
{
    if (!HeldHere()) {
        return;
    }
    if (--m_depth == 0) {
        m_holder.store(pthread_t{}, std::memory_order_relaxed);
        pthread_mutex_unlock(&m_mutex);
    }
}

void CForkHeldMutex::TakeForFork() noexcept
{
    (void)Lock();
}

void CForkHeldMutex::GiveBackAfterFork() noexcept
{
    Unlock();
}

} // namespace opl
