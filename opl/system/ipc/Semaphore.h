#pragma once

#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/system/ipc/unix/PosixSync.h"

namespace opl {

class ISemaphore {
public:
    virtual RetCodeFull Wait(Timeout::Type ms) = 0;
    virtual RetCodeFull Wait() = 0;
    virtual void Increment() = 0;

protected:
    ~ISemaphore() = default;
};

// Counting semaphore private to its object: nothing of it is visible in the system. A timed
// Wait blocks until its deadline on the monotonic clock; Wait(0) is one attempt.
class CSemaphore : public ISemaphore {
public:
    explicit CSemaphore(int initialCount = 0) noexcept;
    ~CSemaphore() = default;
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    RetCodeFull Wait(Timeout::Type ms) override;
    RetCodeFull Wait() override;
    void Increment() override;

private:
    internal::CPlainMutex m_Mutex;
    internal::CMonotonicCondition m_Available;
    long m_Count; // guarded by m_Mutex
};

} // namespace opl
