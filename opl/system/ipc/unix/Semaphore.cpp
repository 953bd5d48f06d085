/*
 * Implements a counting semaphore from a count, a plain mutex and a monotonic condition. Waits
 * take one unit under the mutex, sleeping while the count is zero, and Increment adds one unit and
 * wakes one sleeper. A timed wait that finds no unit reports O_E_WAIT_TIMEOUT with EAGAIN.
 */
#include "opl/system/ipc/Semaphore.h"

#include <cerrno>

namespace opl {

// A negative initial count starts at 0. For example, CSemaphore(-3) has no units.
CSemaphore::CSemaphore(int initialCount) noexcept : m_Count(initialCount > 0 ? initialCount : 0)
{
}

RetCodeFull CSemaphore::Wait()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CSemaphore::Wait [RetCode (CSemaphore::*PFN)()]", rc);
    internal::CPlainLock hold(m_Mutex);
    while (m_Count == 0) {
        m_Available.Wait(m_Mutex);
    }
    --m_Count;
    return rc;
}

RetCodeFull CSemaphore::Wait(Timeout::Type ms)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CSemaphore::Wait [RetCode (CSemaphore::*PFN)(Timeout::Type)]", rc);
    bool taken = false;
    {
        internal::CPlainLock hold(m_Mutex);
        // With ms == 0 there is no sleep, only the check of the count below.
        if (m_Count == 0 && ms != 0) {
            const timespec deadline = internal::MonotonicDeadline(ms);
            // The loop ends on a unit or the deadline. The count is checked again afterwards
            // because a unit may arrive on the same wake-up that hits the deadline.
            while (m_Count == 0 && m_Available.WaitUntil(m_Mutex, deadline)) {
            }
        }
        if (m_Count > 0) {
            --m_Count;
            taken = true;
        }
    }
    if (!taken) {
        rc.SetSysErr(EAGAIN);
        rc.Set(O_E_WAIT_TIMEOUT);
    }
    return rc;
}

void CSemaphore::Increment()
{
    // Signalled under the mutex: a woken waiter may destroy this object as soon as it returns.
    internal::CPlainLock hold(m_Mutex);
    ++m_Count;
    // Signal wakes one sleeper per unit. A woken thread that finds the unit already taken loops
    // back to sleep.
    m_Available.Signal();
}

} // namespace opl
