#include "ipc/Tasks/SessionSignal.h"

#include <cstdint>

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
    if (limitMs > static_cast<long long>(UINT32_MAX)) {
        limitMs = static_cast<long long>(UINT32_MAX);
    }
    return opl::internal::MonotonicDeadline(static_cast<opl::Timeout::Type>(limitMs));
}

} // namespace oipc
