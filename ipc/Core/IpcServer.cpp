/*
 * Implements the server context. Sessions enter the list through AddSession and leave either
 * through RemoveSession, when a session ends on its own, or through Stop, which drains the list
 * one session at a time. The reference count deletes the server at zero, and the destructor
 * removes only its own entry from the root.
 */
#include "ipc/Core/IpcServer.h"

#include <iterator>

#include "ipc/Core/RcHelper.h"
#include "ipc/Tasks/CloseCall.h"
#include "opl/system/ipc/AutoLock.h"

namespace oipc {

CIpcServer::CIpcServer(opl::CStrW address) : CIpcContext(address)
{
}

CIpcServer::~CIpcServer()
{
    if (m_pConnStorage.IsValid()) {
        // The conditional form is used, so a server already filed in its place under the same
        // address stays filed.
        m_pConnStorage->DeleteServer(m_sAddress, this).Resume();
    }
}

long CIpcServer::Release()
{
    const long remaining = opl::Interlocked::Decrement(m_nRefCount);
    if (remaining == 0) {
        // The count reaches zero only once, so exactly one Release runs the delete.
        delete this;
    }
    return remaining;
}

void CIpcServer::AddSession(const SpSession& session)
{
    opl::CAutoLock lock(m_SessionsLock);
    m_lstSessions.push_back(session);
}

bool CIpcServer::IsSessionListed(const FSession* session)
{
    opl::CAutoLock lock(m_SessionsLock);
    for (const SpSession& listed : m_lstSessions) {
        if (static_cast<const FSession*>(listed) == session) {
            return true;
        }
    }
    return false;
}

size_t CIpcServer::GetSessionCount()
{
    opl::CAutoLock lock(m_SessionsLock);
    return m_lstSessions.size();
}

void CIpcServer::RemoveSession(FSession* session)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcServer::RemoveSession", rc);
    try {
        std::list<SpSession> removed;
        {
            opl::CAutoLock lock(m_SessionsLock);
            for (auto at = m_lstSessions.begin(); at != m_lstSessions.end();) {
                // next is taken before the splice, because the splice moves the node at at out of
                // m_lstSessions. Every entry equal to session is moved, duplicates included,
                // without touching its reference.
                auto next = std::next(at);
                if (static_cast<FSession*>(*at) == session) {
                    removed.splice(removed.end(), m_lstSessions, at);
                }
                at = next;
            }
        }
        // The references go outside the lock.
    }
    OPL_CATCH_TO_RETCODE(rc)
    rc.Resume();
}

opl::RetCodeFull CIpcServer::Stop(long long timeoutMs)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcServer::Stop", rc);
    try {
        // A failure to stop listening is merged into rc, and the sessions are closed anyway.
        opl::RetCodeFull stopped = StopListening();
        RcHelper::MergeRetCodes(rc, stopped);
        for (;;) {
            SpSession session;
            {
                opl::CAutoLock lock(m_SessionsLock);
                if (m_lstSessions.empty()) {
                    break;
                }
                // One session is taken out under the lock; the close and stop below run without
                // the lock. remove drops every copy of that session from the list.
                session = m_lstSessions.front();
                m_lstSessions.remove(session);
            }
            // Each session gets the full timeoutMs, so the whole stop can take up to count ×
            // timeoutMs. Example: 3 sessions at 1000 ms each can take up to 3000 ms.
            opl::RetCodeFull closed = CCloseCall::Call(timeoutMs, session);
            RcHelper::MergeRetCodes(rc, closed);
            // The stop runs even when the close failed; both results are merged.
            opl::RetCodeFull sessionStopped = session->Stop();
            RcHelper::MergeRetCodes(rc, sessionStopped);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

} // namespace oipc
