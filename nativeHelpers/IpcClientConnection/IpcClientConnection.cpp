/*
 * Manages one IPC client connection to m_sAddress. Connect creates the IPC root and obtains the
 * client when they are missing, Disconnect closes the client and drops it, and Reconnect does both
 * in turn. StopSession copies the client pointer under m_ClientLock, the lock that Connect and
 * Disconnect hold only while they replace m_spClient. MayConnect is checked both before and after
 * the connect, so a stop that comes in the meantime is not lost.
 */
#include "nativeHelpers/IpcClientConnection/IpcClientConnection.h"

namespace odng {
namespace ipc {

opl::RetCodeFull CIpcClientConnection::Connect()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcClientConnection::Connect", rc);
    try {
        if (!m_spRoot.IsValid()) {
            rc = oipc::CIpcRoot::CreateIpcRoot(&m_spRoot);
        }
        if (rc.Succeeded() && !MayConnect()) {
            rc.Set(O_E_NOT_OPEN).AddInfo("Connecting is stopped.");
        }
        if (rc.Succeeded() && !m_spClient.IsValid()) {
            opl::CSimpleSmartPtrT<oipc::CIpcClient> obtained;
            rc = m_spRoot->ObtainClient(m_sAddress, &obtained);
            if (rc.Succeeded()) {
                // The new client is published under the lock, so StopSession sees either no client
                // or a complete one.
                std::lock_guard<std::mutex> guard(m_ClientLock);
                m_spClient = obtained;
            }
        }
        if (rc.Succeeded()) {
            rc = m_spClient->Connect();
        }
        // A StopSession that came during the connect may have missed the new session: either it
        // saw that session, or the check (made after it) says no here.
        if (rc.Succeeded() && !MayConnect()) {
            // Stops the session that was just opened, then reports the connect as refused.
            StopSessionOf(*m_spClient);
            rc.Set(O_E_NOT_OPEN).AddInfo("Connecting is stopped.");
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

bool CIpcClientConnection::IsConnected()
{
    return m_spClient.IsValid() && m_spClient->IsConnected();
}

opl::RetCodeFull CIpcClientConnection::Disconnect(long long closeTimeoutMs)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcClientConnection::Disconnect", rc);
    if (m_spClient.IsValid()) {
        // The client is closed with the timeout before it is dropped, and the close result is what
        // Disconnect returns.
        rc = m_spClient->Close(closeTimeoutMs);
        opl::CSimpleSmartPtrT<oipc::CIpcClient> gone;
        {
            std::lock_guard<std::mutex> guard(m_ClientLock);
            gone = m_spClient;
            m_spClient.Release();
        }
        // The last reference may destroy the client, which is not done under the short lock.
        gone.Release();
    }
    return rc;
}

opl::RetCodeFull CIpcClientConnection::Reconnect()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcClientConnection::Reconnect", rc);
    if (m_spClient.IsValid() && m_spRoot.IsValid()) {
        // A failed disconnect is resumed, so Reconnect returns only the result of Connect.
        Disconnect(m_nReconnectCloseTimeoutMs).Resume();
    }
    rc = Connect();
    return rc;
}

void CIpcClientConnection::StopSession()
{
    opl::CSimpleSmartPtrT<oipc::CIpcClient> client;
    {
        std::lock_guard<std::mutex> guard(m_ClientLock);
        client = m_spClient;
    }
    if (client.IsValid()) {
        StopSessionOf(*client);
    }
}

void CIpcClientConnection::StopSessionOf(oipc::CIpcClient& client)
{
    // A client may have no session, and a failed stop is resumed without being reported.
    const oipc::SpSession session = client.GetSession();
    if (session.IsValid()) {
        session->Stop().Resume();
    }
}

} // namespace ipc
} // namespace odng
