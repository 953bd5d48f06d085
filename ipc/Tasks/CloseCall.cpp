#include "ipc/Tasks/CloseCall.h"

#include "ipc/Messages/Messages.h"
#include "ipc/Serialize/PlatformLib.h"
#include "ipc/Tasks/SessionSignal.h"
#include "opl/system/ipc/Timeout.h"
#include "opl/system/ipc/unix/PosixSync.h"

namespace oipc {

namespace {

bool CloseDone(FSession* session)
{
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
    FSessionSignalSource* source = dynamic_cast<FSessionSignalSource*>(session);
    if (source != nullptr) {
        CSessionSignal& signal = source->GetSessionSignal();
        const timespec deadline = CSessionSignal::DeadlineAfter(timeoutMs);
        for (;;) {
            const std::uint64_t seen = signal.Generation();
            if (CloseDone(session) || opl::internal::DeadlinePassed(deadline)) {
                break;
            }
            signal.WaitForPulse(seen, deadline);
        }
    } else {
        // A session without a signal can only be watched in steps.
        for (long long waited = 0; waited < timeoutMs && !CloseDone(session); waited += 500) {
            PlatformLib::Sleep(opl::Timeout::Fixed(500));
        }
    }
    session->SetState(FSession::SessionClosed);
    return rc;
}

} // namespace oipc
