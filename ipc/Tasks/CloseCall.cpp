/*
 * Closes a session from this side: Call sends a Close and waits on the session signal, with
 * CloseDone deciding when the wait may end.
 */
#include "ipc/Tasks/CloseCall.h"

#include "ipc/Messages/Messages.h"
#include "ipc/Tasks/SessionSignal.h"

namespace oipc {

namespace {

bool CloseDone(FSession* session)
{
    // A lost connection ends the wait at once; a closed state ends it only once the session is
    // also idle.
    const FSession::ESessionState state = session->GetState();
    return state == FSession::SessionConnectionLost || (state == FSession::SessionClosed && session->IsIdle());
}

} // namespace

opl::RetCodeFull CCloseCall::Call(long long timeoutMs, FSession* session)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CCloseCall::Call", rc);
    if (session->GetState() != FSession::SessionOpened) {
        return rc;
    }
    session->SetState(FSession::SessionClosing);
    CMsgClose* close = new CMsgClose();
    SpMessage held(close);
    close->m_nTimeLimit = timeoutMs;
    rc = session->Send(held);
    if (rc.Failed()) {
        return rc;
    }
    CSessionSignal::WaitFor(session, timeoutMs, [session] {
        return CloseDone(session);
    });
    // Set however the wait ended, the time limit included.
    session->SetState(FSession::SessionClosed);
    return rc;
}

} // namespace oipc
