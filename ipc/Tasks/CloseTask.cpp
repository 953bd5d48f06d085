#include "ipc/Tasks/CloseTask.h"

#include "ipc/Messages/Messages.h"
#include "ipc/Serialize/PlatformLib.h"

namespace oipc {

opl::RetCodeFull CCloseTask::Start(SpMessage message, FSession* session)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CCloseTask::Start", rc);
    opl::CSimpleSmartPtrT<CCloseTaskRunnable> runnable;
    try {
        rc = opl::CWorkerThread::CreateInstance(&m_spThread);
        if (rc.Succeeded()) {
            runnable = new CCloseTaskRunnable(message, session);
            rc = m_spThread->Create(opl::CSimpleSmartPtrT<opl::FRunnableT<opl::CRunnableContext>>(runnable));
        }
        if (rc.Succeeded()) {
            rc = m_spThread->Start();
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    if (rc.Failed()) {
        // The thread never passed its gate: it must not keep the session alive.
        if (m_spThread.IsValid() && m_spThread->IsCreated()) {
            m_spThread->Abort().Resume();
        }
        if (runnable.IsValid()) {
            runnable->DropSession();
        }
    }
    return rc;
}

opl::RetCodeFull CCloseTask::CCloseTaskRunnable::Run(const opl::CRunnableContext& /*context*/)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CCloseTaskRunnable::Run", rc);
    SpSession session;
    session <<= m_spSession;
    if (!session.IsValid() || session->GetState() != FSession::SessionOpened) {
        return rc;
    }
    session->SetState(FSession::SessionClosing);
    const CMsgClose* received = static_cast<const CMsgClose*>(static_cast<FMessage*>(m_spMessage));
    const long long limit = received->m_nTimeLimit;
    for (long long waited = 0; waited < limit && !session->IsIdle(); waited += kIdleStepMs) {
        PlatformLib::Sleep(opl::Timeout::Fixed(kIdleStepMs));
    }
    CMsgClose* answer = new CMsgClose();
    SpMessage held(answer);
    answer->m_nTimeLimit = 0;
    opl::RetCodeFull sent = session->Send(held);
    if (sent.Succeeded()) {
        // A connection lost meanwhile stays lost: overwriting it would keep the session open.
        session->CompareAndSetState(FSession::SessionClosing, FSession::SessionCloseAnswered);
    }
    return rc;
}

} // namespace oipc
