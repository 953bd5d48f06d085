/*
 * A recipient is a mutex-guarded queue of messages for one waiting call, plus two flags. The
 * stopped flag is set for good and ends every wait. The nudged flag is a one-shot wake-up for a
 * reader taking turns. MessageReceived, Nudge and Stop change state under the mutex and broadcast
 * on the condition, and each wait rechecks in a loop, sleeping at most kWaitSliceMs per pass. The
 * manager hands out ids from a counter under its own lock and keeps recipients in a map until
 * Unregister; after Stop it refuses new ones.
 */
#include "ipc/Tasks/Recipient.h"

namespace oipc {

CRecipient::CRecipient(long long id) : m_nId(id)
{
}

opl::RetCodeFull CRecipient::WaitForResponse(opl::CSimpleSmartPtrT<FMessage>* response)
{
    return Wait(response, false, 0);
}

opl::RetCodeFull CRecipient::WaitForResponse(opl::CSimpleSmartPtrT<FMessage>* response, opl::Timeout::Type limitMs)
{
    return Wait(response, true, limitMs);
}

opl::RetCodeFull CRecipient::Wait(opl::CSimpleSmartPtrT<FMessage>* response, bool bounded, opl::Timeout::Type limitMs)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRecipient::WaitForResponse", rc);
    // Computed once, so the overall limit counts from the call and not from each wake-up. It is
    // unused when the wait is unbounded.
    const timespec overall = opl::internal::MonotonicDeadline(limitMs);
    opl::CSimpleSmartPtrT<FMessage> taken;
    {
        opl::internal::CPlainLock lock(m_Mutex);
        for (;;) {
            if (!m_Messages.empty()) {
                // Messages are checked before the stop flag, so a message queued before Stop is
                // still handed out.
                taken <<= m_Messages.front();
                m_Messages.pop_front();
                break;
            }
            if (m_bStopped || (bounded && opl::internal::DeadlinePassed(overall))) {
                rc.Set(O_E_WAIT_TIMEOUT);
                return rc;
            }
            // Each pass sleeps at most one slice, cut to the overall deadline when that comes
            // first. With a 5000 ms limit, the first pass sleeps 5000 ms, not 15000.
            timespec deadline = opl::internal::MonotonicDeadline(opl::Timeout::Fixed(kWaitSliceMs));
            if (bounded && (overall.tv_sec < deadline.tv_sec ||
                            (overall.tv_sec == deadline.tv_sec && overall.tv_nsec < deadline.tv_nsec))) {
                deadline = overall;
            }
            // The wait's result is ignored: a wake-up of any kind loops back to the checks.
            m_Arrived.WaitUntil(m_Mutex, deadline);
        }
    }
    // The message is handed out after the lock is released, and a null response drops it.
    if (response != nullptr) {
        *response <<= taken;
    }
    return rc;
}

opl::RetCodeFull CRecipient::MessageReceived(opl::CSimpleSmartPtrT<FMessage> message)
{
    opl::internal::CPlainLock lock(m_Mutex);
    m_Messages.push_back(message);
    // Broadcast wakes every waiter on the condition, including WaitForMessageOrNudge.
    m_Arrived.Broadcast();
    return opl::RetCodeFull();
}

bool CRecipient::TryTake(opl::CSimpleSmartPtrT<FMessage>* response)
{
    opl::CSimpleSmartPtrT<FMessage> taken;
    {
        opl::internal::CPlainLock lock(m_Mutex);
        if (m_Messages.empty()) {
            return false;
        }
        taken <<= m_Messages.front();
        m_Messages.pop_front();
    }
    if (response != nullptr) {
        *response <<= taken;
    }
    return true;
}

bool CRecipient::WaitForMessageOrNudge()
{
    opl::internal::CPlainLock lock(m_Mutex);
    for (;;) {
        if (!m_Messages.empty() || m_bNudged) {
            // The nudge is consumed even when a message is what ended the wait.
            m_bNudged = false;
            return true;
        }
        if (m_bStopped) {
            return false;
        }
        // There is no overall limit: it loops in slices until a message, a nudge or a stop
        // arrives.
        m_Arrived.WaitUntil(m_Mutex, opl::internal::MonotonicDeadline(opl::Timeout::Fixed(kWaitSliceMs)));
    }
}

bool CRecipient::HasMessage()
{
    opl::internal::CPlainLock lock(m_Mutex);
    return !m_Messages.empty();
}

void CRecipient::Nudge()
{
    opl::internal::CPlainLock lock(m_Mutex);
    m_bNudged = true;
    m_Arrived.Broadcast();
}

void CRecipient::Stop()
{
    opl::internal::CPlainLock lock(m_Mutex);
    m_bStopped = true;
    m_Arrived.Broadcast();
}

CRecipientManager::CRecipientManager() = default;

CRecipientManager::~CRecipientManager() = default;

opl::RetCodeFull CRecipientManager::Register(SpRecipient* recipient)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRecipientManager::Register", rc);
    opl::internal::CPlainLock lock(m_Lock);
    if (m_bClosing) {
        rc.Set(O_E_NOT_OPEN).AddInfo("Recipient manager is closing.");
        return rc;
    }
    const long long id = m_nNextId;
    if (m_mapRecipients.find(id) != m_mapRecipients.end()) {
        rc.Set(O_E_UNEXPECTED_STATE)
            .AddInfo("Recipient with the same number %li already exists.", static_cast<long>(id));
        return rc;
    }
    SpRecipient created(new CRecipient(id));
    m_mapRecipients.emplace(id, created);
    // The counter advances only after a successful insert, so ids run 1, 2, 3 without gaps.
    ++m_nNextId;
    *recipient = created;
    return rc;
}

opl::RetCodeFull CRecipientManager::Get(long long id, SpRecipient* recipient)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRecipientManager::Get", rc);
    opl::internal::CPlainLock lock(m_Lock);
    auto found = m_mapRecipients.find(id);
    if (found == m_mapRecipients.end()) {
        rc.Set(O_E_NOT_FOUND).AddInfo("Recipient with ID %li not found.", static_cast<long>(id));
        return rc;
    }
    *recipient = found->second;
    return rc;
}

opl::RetCodeFull CRecipientManager::Unregister(long long id)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRecipientManager::Unregister", rc);
    SpRecipient removed;
    {
        opl::internal::CPlainLock lock(m_Lock);
        auto found = m_mapRecipients.find(id);
        if (found == m_mapRecipients.end()) {
            rc.Set(O_E_NOT_FOUND).AddInfo("Recipient with ID %li not found.", static_cast<long>(id));
            return rc;
        }
        // Moved out, so a last reference held here is dropped only after m_Lock is released.
        removed <<= found->second;
        m_mapRecipients.erase(found);
    }
    // Called after m_Lock is released, so the observer never runs under this table's lock.
    if (m_pIdleObserver != nullptr) {
        m_pIdleObserver->IdleMayHaveChanged();
    }
    return rc;
}

opl::RetCodeFull CRecipientManager::Stop()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CRecipientManager::Stop", rc);
    opl::internal::CPlainLock lock(m_Lock);
    // Set under the same lock as Register's check, so no recipient can be registered after this
    // loop and miss the stop.
    m_bClosing = true;
    for (auto& entry : m_mapRecipients) {
        // Each recipient's mutex is taken while m_Lock is held: the lock order is m_Lock first,
        // then the recipient.
        entry.second->Stop();
    }
    return rc;
}

bool CRecipientManager::IsIdle()
{
    opl::internal::CPlainLock lock(m_Lock);
    // Idle means that no call is registered as waiting for an answer.
    return m_mapRecipients.empty();
}

} // namespace oipc
