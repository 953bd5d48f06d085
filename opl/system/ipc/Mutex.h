#pragma once

#include <pthread.h>

#include <atomic>

#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Timeout.h"

namespace opl {

class IMutex {
public:
    virtual RetCodeFull Lock(Timeout::Type ms) = 0;
    virtual RetCodeFull Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~IMutex() = default;
};

// The lock of the whole system: recursive, so the owning thread may take it again (every
// Lock needs its own Unlock). A timed Lock blocks until its deadline on the monotonic clock and
// then fails with O_E_WAIT_TIMEOUT; Lock(0) is one attempt.
class CMutex : public IMutex {
public:
    CMutex() noexcept;
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    RetCodeFull Lock(Timeout::Type ms) override;
    RetCodeFull Lock() override;
    void Unlock() override;

    // In a forked child whose thread held the mutex through the fork (a fork handler took it):
    // free again. Unlock cannot do it there, as the child's thread has an id of its own.
    void BeginAnewInForkedChild() noexcept;

private:
    pthread_mutex_t m_Mutex;
};

// A lock of ours that every fork holds, recursive like CMutex: a preparing fork handler takes it
// (TakeForFork), and the parent's and the child's handlers give it back (GiveBackAfterFork), so
// that a child finds it free and what it guards whole. Meanwhile other sets of fork handlers run
// on the forking thread (those registered before ours: their preparing handlers after ours, their
// parent's and child's before ours), and one of them may take it again through any road of ours,
// by logging say: as for any holder, the forking thread passes its own lock, also in the child.
// So the holder is known by pthread_self(), which the forking thread keeps in the child (its
// kernel thread id there is a new one, for which a recursive pthread mutex held in the parent is
// another thread's), and the lock under it has no owner of its own, so that the child gives it
// back as any unlock, waking a thread that a child handler started meanwhile. No other thread
// holds it at a fork, so no holder that the child lacks can be taken for one of its own threads.
// Several sets of handlers take it for one fork; the last to give it back lets it go. Constant-
// initialised and trivially destructible: there from the program's load to its very end.
class CForkHeldMutex final : public IMutex {
public:
    constexpr CForkHeldMutex() noexcept = default;
    CForkHeldMutex(const CForkHeldMutex&) = delete;
    CForkHeldMutex& operator=(const CForkHeldMutex&) = delete;

    RetCodeFull Lock(Timeout::Type ms) override;
    RetCodeFull Lock() override;
    void Unlock() override;
    // For std::lock_guard and std::condition_variable_any.
    void lock() { (void)Lock(); }
    void unlock() { Unlock(); }

    void TakeForFork() noexcept;
    // In the parent and in the child alike.
    void GiveBackAfterFork() noexcept;

    // Whether the calling thread holds it.
    bool HeldHere() const noexcept;

private:
    void Taken() noexcept;

    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<pthread_t> m_holder{};
    int m_depth = 0; // guarded by m_mutex
};

} // namespace opl
