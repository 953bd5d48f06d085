#pragma once

// Thin wrappers over the POSIX primitives under the library's mutex, semaphore and event, also
// used by the worker thread's start gate. Waits are cancellation points: the guards release the
// mutex when a cancelled thread unwinds.

#include <pthread.h>
#include <time.h>

#include <cstdint>

#include "opl/system/ipc/Timeout.h"

namespace opl::internal {

// Absolute point on CLOCK_MONOTONIC, ms from now.
timespec MonotonicDeadline(Timeout::Type ms) noexcept;
// Whether the monotonic clock has reached the deadline.
bool DeadlinePassed(const timespec& deadline) noexcept;

// A plain (non-recursive) mutex. Adaptive: a thread that finds it held spins a little before it
// sleeps, as the sections it guards are short and a sleep costs two switches of threads.
class CPlainMutex {
public:
    CPlainMutex() noexcept
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_Mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~CPlainMutex() { pthread_mutex_destroy(&m_Mutex); }
    CPlainMutex(const CPlainMutex&) = delete;
    CPlainMutex& operator=(const CPlainMutex&) = delete;

    void Lock() noexcept { pthread_mutex_lock(&m_Mutex); }
    void Unlock() noexcept { pthread_mutex_unlock(&m_Mutex); }
    // One attempt: true when the lock is now held.
    bool TryLock() noexcept { return pthread_mutex_trylock(&m_Mutex) == 0; }
    pthread_mutex_t* Native() noexcept { return &m_Mutex; }

private:
    pthread_mutex_t m_Mutex;
};

// Scoped hold of a CPlainMutex; its destructor also runs when a cancelled thread unwinds.
class CPlainLock {
public:
    explicit CPlainLock(CPlainMutex& mutex) noexcept : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~CPlainLock() { m_Mutex.Unlock(); }
    CPlainLock(const CPlainLock&) = delete;
    CPlainLock& operator=(const CPlainLock&) = delete;

private:
    CPlainMutex& m_Mutex;
};

// A condition variable whose timed waits run against CLOCK_MONOTONIC.
class CMonotonicCondition {
public:
    CMonotonicCondition() noexcept;
    ~CMonotonicCondition() { pthread_cond_destroy(&m_Cond); }
    CMonotonicCondition(const CMonotonicCondition&) = delete;
    CMonotonicCondition& operator=(const CMonotonicCondition&) = delete;

    // The caller holds mutex. Spurious wake-ups are possible: callers re-test their predicate.
    // Not noexcept: a cancelled thread unwinds out of these waits.
    void Wait(CPlainMutex& mutex) { pthread_cond_wait(&m_Cond, mutex.Native()); }
    // false once the deadline has passed.
    bool WaitUntil(CPlainMutex& mutex, const timespec& deadline);
    void Signal() noexcept { pthread_cond_signal(&m_Cond); }
    void Broadcast() noexcept { pthread_cond_broadcast(&m_Cond); }

private:
    pthread_cond_t m_Cond;
};

} // namespace opl::internal
