/*
 * Start builds a worker thread around a runnable that holds the session and the received Close,
 * records it under m_Lock as the latest thread and starts it; Join waits for that thread, and Run
 * performs the wait and the answer.
 */
#include "ipc/Tasks/CloseTask.h"

#include "ipc/Messages/Messages.h"
#include "ipc/Tasks/SessionSignal.h"
#include "opl/system/ipc/AutoLock.h"

namespace oipc {

opl::RetCodeFull CCloseTask::Start(SpMessage message, FSession* session)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CCloseTask::Start", rc);
    opl::CSimpleSmartPtrT<CCloseTaskRunnable> runnable;
    opl::CSimpleSmartPtrT<opl::CWorkerThread> thread;
    try {
        rc = opl::CWorkerThread::CreateInstance(&thread);
        if (rc.Succeeded()) {
            runnable = new CCloseTaskRunnable(message, session);
            rc = thread->Create(opl::CSimpleSmartPtrT<opl::FRunnableT<opl::CRunnableContext>>(runnable));
        }
        if (rc.Succeeded()) {
            // The session's stop joins it.
            thread->ClaimJoin();
            opl::CAutoLock lock(m_Lock);
            // Each Start replaces the previous thread, so Join waits only for the most recent one.
            m_spThread = thread;
        }
        if (rc.Succeeded()) {
            rc = thread->Start();
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Failed()) {
        // The thread never passed its gate: it must not keep the session alive.
        if (thread.IsValid() && thread->IsCreated()) {
            thread->Abort().Resume();
        }
        if (runnable.IsValid()) {
            runnable->DropSession();
        }
    }
    return rc;
}

void CCloseTask::Join()
{
    opl::CSimpleSmartPtrT<opl::CWorkerThread> thread;
    {
        opl::CAutoLock lock(m_Lock);
        // The copy is taken under the lock and joined outside it, so a concurrent Start is not
        // blocked for the length of the join.
        thread = m_spThread;
    }
    if (thread.IsValid()) {
        thread->Join().Resume();
    }
}

opl::RetCodeFull CCloseTask::CCloseTaskRunnable::Run(const opl::CRunnableContext& /*context*/)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CCloseTaskRunnable::Run", rc);
    SpSession session;
    session <<= m_spSession;
    // A dropped session or one not opened, such as a second Close arriving while closing, gets no
    // answer.
    if (!session.IsValid() || session->GetState() != FSession::SessionOpened) {
        return rc;
    }
    session->SetState(FSession::SessionClosing);
    // The cast presumes Start was given a Close message.
    const CMsgClose* received = static_cast<const CMsgClose*>(static_cast<FMessage*>(m_spMessage));
    FSession* watched = session;
    CSessionSignal::WaitFor(watched, received->m_nTimeLimit, [watched] {
        return watched->IsIdle() || watched->GetState() != FSession::SessionClosing;
    });
    CMsgClose* answer = new CMsgClose();
    SpMessage held(answer);
    // The answer grants the peer no time limit.
    answer->m_nTimeLimit = 0;
    opl::RetCodeFull sent = session->Send(held);
    if (sent.Succeeded()) {
        // A connection lost meanwhile stays lost: overwriting it would keep the session open.
        session->CompareAndSetState(FSession::SessionClosing, FSession::SessionCloseAnswered);
    }
    // Run reports success whether or not the answer was sent.
    return rc;
}

} // namespace oipc
