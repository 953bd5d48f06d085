#pragma once

#include <cstdint>

#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/system/ipc/unix/PosixSync.h"

namespace opl {

class IEvent {
public:
    virtual RetCodeFull Wait(Timeout::Type ms) = 0;
    virtual void PulseEvent() = 0;

protected:
    ~IEvent() = default;
};

// A pulse event without a signalled state: PulseEvent releases exactly the threads that wait at
// that moment and is then forgotten; a later waiter is not released by it.
class CEvent : public IEvent {
public:
    CEvent() noexcept = default;
    ~CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    RetCodeFull Wait(Timeout::Type ms) override;
    void PulseEvent() override;

    // Threads inside Wait at this moment (a pulse now would release exactly these).
    int GetWaiterCount();

private:
    internal::CPlainMutex m_Mutex;
    internal::CMonotonicCondition m_Pulsed;
    // Number of pulses so far; a waiter is released when it changes. Guarded by m_Mutex.
    std::uint64_t m_Generation = 0;
    int m_Waiters = 0; // guarded by m_Mutex
};

} // namespace opl
