#pragma once

#include <pthread.h>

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

} // namespace opl
