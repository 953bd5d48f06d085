#include "ipc/Core/IpcClient.h"

#include <utility>

#include "ipc/Core/IpcLog.h"
#include "ipc/Core/RcHelper.h"
#include "ipc/Core/SessionImpl.h"
#include "ipc/Core/SessionStack.h"
#include "ipc/Tasks/CloseCall.h"
#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/Timeout.h"

namespace oipc {

CIpcClient::CIpcClient(opl::CStrW address) : CIpcContext(address)
{
}

CIpcClient::~CIpcClient()
{
    Close(opl::Timeout::Fixed(static_cast<opl::Timeout::Type>(kCloseTimeoutMs))).Resume();
    WaitUntilLetGo(GetSession());
    if (m_pConnStorage.IsValid()) {
        m_pConnStorage->DeleteClient(m_sAddress, this).Resume();
    }
    OPL_LOG_WRITE(oipc::CLogInternalProvider, opl::system::log::SevInfo, "CIpcClient destroyed.");
}

long CIpcClient::Release()
{
    const long remaining = opl::Interlocked::Decrement(m_nRefCount);
    if (remaining == 0) {
        LetGoOfSession();
        delete this;
    }
    return remaining;
}

void CIpcClient::LetGoOfSession()
{
    // Before the destructors start: a reader that reports a lost connection calls this client
    // as the session's holder, and must never meet an object whose destruction has begun.
    Close(opl::Timeout::Fixed(static_cast<opl::Timeout::Type>(kCloseTimeoutMs))).Resume();
    SpSession session = GetSession();
    WaitUntilLetGo(session);
    if (session.IsValid()) {
        session->SetSessionHolder(nullptr);
    }
}

void CIpcClient::WaitUntilLetGo(const SpSession& session)
{
    if (!session.IsValid()) {
        return;
    }
    const opl::CSimpleSmartPtrT<CMessenger>& messenger = session->GetLowerMessenger();
    if (messenger.IsValid()) {
        messenger->WaitForReaderEnd();
    }
}

SpSession CIpcClient::GetSession()
{
    std::lock_guard<std::mutex> lock(m_SessionPointerLock);
    return m_pSession;
}

bool CIpcClient::IsConnected()
{
    SpSession session = GetSession();
    return session.IsValid() && session->GetState() == FSession::SessionOpened;
}

opl::RetCodeFull CIpcClient::CreateSession(opl::CSimpleSmartPtrT<FDataChannel> channel)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcClient::CreateSession", rc);
    const CSessionStack created = BuildSessionStack(channel, this, &m_NamedObjects);
    SpSession previous(static_cast<FSession*>(static_cast<CSessionImpl*>(created.session)));
    {
        std::lock_guard<std::mutex> lock(m_SessionPointerLock);
        std::swap(previous, m_pSession);
    }
    // The previous session is no longer opened, but one that the peer asked to close may still
    // read. It is stopped so that its reader ends now: proxies may keep it beyond this client.
    if (previous.IsValid()) {
        previous->Stop().Resume();
        WaitUntilLetGo(previous);
    }
    return rc;
}

opl::RetCodeFull CIpcClient::Close(long long timeoutMs)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcClient::Close", rc);
    try {
        opl::CAutoLock lock(m_Lock);
        SpSession session = GetSession();
        if (!session.IsValid()) {
            return rc;
        }
        if (session->GetState() == FSession::SessionOpened) {
            opl::RetCodeFull closed = CCloseCall::Call(timeoutMs, session);
            RcHelper::MergeRetCodes(rc, closed);
        }
        opl::RetCodeFull stopped = session->Stop();
        RcHelper::MergeRetCodes(rc, stopped);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

} // namespace oipc
