/*
 * A generation counter under a mutex, with a condition. Pulse bumps the counter and wakes all
 * waiters, and WaitForPulse sleeps until it moves or the deadline passes. WaitFor reads the
 * generation before testing done(), so a Pulse that lands after the test still ends the sleep.
 */
#include "ipc/Tasks/SessionSignal.h"

#include <cstdint>

#include "ipc/Core/Session.h"
#include "ipc/Serialize/PlatformLib.h"

namespace oipc {

std::uint64_t CSessionSignal::Generation()
{
    opl::internal::CPlainLock lock(m_Mutex);
    return m_nGeneration;
}

void CSessionSignal::Pulse()
{
    opl::internal::CPlainLock lock(m_Mutex);
    ++m_nGeneration;
    m_Changed.Broadcast();
}

bool CSessionSignal::WaitForPulse(std::uint64_t seen, const timespec& deadline)
{
    opl::internal::CPlainLock lock(m_Mutex);
    while (m_nGeneration == seen) {
        // WaitUntil returning false means the deadline passed, but a pulse that came at that
        // moment still counts as true.
        if (!m_Changed.WaitUntil(m_Mutex, deadline)) {
            return m_nGeneration != seen;
        }
    }
    return true;
}

timespec CSessionSignal::DeadlineAfter(long long limitMs)
{
    if (limitMs < 0) {
        limitMs = 0;
    }
    // Example: 5000000000 ms is cut to UINT32_MAX, and -1 becomes 0, a deadline of now.
    if (limitMs > static_cast<long long>(UINT32_MAX)) {
        limitMs = static_cast<long long>(UINT32_MAX);
    }
    return opl::internal::MonotonicDeadline(static_cast<opl::Timeout::Type>(limitMs));
}

void CSessionSignal::WaitFor(FSession* session, long long limitMs, const std::function<bool()>& done)
{
    FSessionSignalSource* source = session != nullptr ? session->GetSignalSource() : nullptr;
    if (source == nullptr) {
        // A session without a signal can only be watched in steps.
        for (long long waited = 0; waited < limitMs && !done(); waited += 500) {
            PlatformLib::Sleep(opl::Timeout::Fixed(500));
        }
        return;
    }
    CSessionSignal& signal = source->GetSessionSignal();
    const timespec deadline = DeadlineAfter(limitMs);
    for (;;) {
        const std::uint64_t seen = signal.Generation();
        // HasStopped ends the wait even while done() is false.
        if (done() || source->HasStopped() || opl::internal::DeadlinePassed(deadline)) {
            return;
        }
        signal.WaitForPulse(seen, deadline);
    }
}

} // namespace oipc
