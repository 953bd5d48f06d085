#include "ipc/LocalSocketTransport/LocalSocketClient.h"

#include "ipc/LocalSocketTransport/LocalSocketChannel.h"
#include "opl/system/ipc/AutoLock.h"

namespace oipc {

// Never destroyed: a call still running on another thread while the process exits may use it.
const opl::CStrW& IPC_LOCAL_SOCKET_PREFIX = *new opl::CStrW(L"localsocket://");

opl::RetCodeFull CLocalSocketClient::CreateClient(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcClient>* client)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketClient::CreateClient", rc);
    if (address.Find(IPC_LOCAL_SOCKET_PREFIX) != 0) {
        rc = O_S_FALSE;
        return rc;
    }
    *client = new CLocalSocketClient(address);
    return rc;
}

opl::RetCodeFull CLocalSocketClient::Connect()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketClient::Connect", rc);
    try {
        opl::CAutoLock lock(m_Lock);
        if (IsConnected()) {
            return rc;
        }
        const opl::CStrW path = m_sAddress.Right(m_sAddress.Length() - IPC_LOCAL_SOCKET_PREFIX.Length());
        CLocalSocketChannel* connected = nullptr;
        rc = CLocalSocketChannel::Connect(path, &connected);
        if (rc.Failed()) {
            return rc;
        }
        rc = CreateSession(opl::CSimpleSmartPtrT<FDataChannel>(connected));
        if (rc.Failed()) {
            return rc;
        }
        SpSession session = GetSession();
        rc = session->Start();
        if (rc.Succeeded()) {
            rc = session->Handshake();
        }
        if (rc.Failed()) {
            // Not opened, so no Close goes out: the session is only stopped, which closes the
            // socket and ends the reader thread and the pool now rather than at the next Connect.
            session->SetState(FSession::SessionClosed);
            Close(kCloseTimeoutMs).Resume();
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

} // namespace oipc
