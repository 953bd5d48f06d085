/*
 * Implements a pulse event with a generation counter under a plain mutex. Wait succeeds only if
 * PulseEvent raises the generation while the caller is inside the wait, so a pulse is never
 * stored, and Wait(0) always reports a timeout. Waiters are counted for as long as they wait.
 */
#include "opl/system/ipc/Event.h"

#include <cerrno>

namespace opl {

namespace {

// Counts the caller as a waiter while it is inside the wait, also when it leaves by cancellation.
class CWaiterMark {
public:
    explicit CWaiterMark(int& waiters) : m_Waiters(waiters) { ++m_Waiters; }
    ~CWaiterMark() { --m_Waiters; }
    CWaiterMark(const CWaiterMark&) = delete;
    CWaiterMark& operator=(const CWaiterMark&) = delete;

private:
    int& m_Waiters;
};

} // namespace

RetCodeFull CEvent::Wait(Timeout::Type ms)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CEvent::Wait", rc);
    bool pulsed = false;
    {
        internal::CPlainLock hold(m_Mutex);
        // The generation is recorded before waiting. Comparing against it filters out spurious
        // wake-ups and ignores every pulse made before this call.
        const std::uint64_t seen = m_Generation;
        if (ms != 0) {
            const timespec deadline = internal::MonotonicDeadline(ms);
            // Only timed waits are counted. Wait(0) never enters a wait, so it never appears in
            // GetWaiterCount.
            CWaiterMark mark(m_Waiters);
            while (m_Generation == seen && m_Pulsed.WaitUntil(m_Mutex, deadline)) {
            }
        }
        // The generation may change on the very wake-up that also hit the deadline. The test is
        // done after the loop, so such a pulse still counts as success.
        pulsed = m_Generation != seen;
    }
    if (!pulsed) {
        rc.SetSysErr(EAGAIN);
        rc.Set(O_E_WAIT_TIMEOUT);
    }
    return rc;
}

void CEvent::PulseEvent()
{
    internal::CPlainLock hold(m_Mutex);
    ++m_Generation;
    m_Pulsed.Broadcast();
}

int CEvent::GetWaiterCount()
{
    internal::CPlainLock hold(m_Mutex);
    return m_Waiters;
}

} // namespace opl
