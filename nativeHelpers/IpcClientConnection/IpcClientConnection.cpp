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
        if (rc.Succeeded() && !m_spClient.IsValid()) {
            rc = m_spRoot->ObtainClient(m_sAddress, &m_spClient);
        }
        if (rc.Succeeded()) {
            rc = m_spClient->Connect();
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
        rc = m_spClient->Close(closeTimeoutMs);
        m_spClient.Release();
    }
    return rc;
}

opl::RetCodeFull CIpcClientConnection::Reconnect()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcClientConnection::Reconnect", rc);
    if (m_spClient.IsValid() && m_spRoot.IsValid()) {
        Disconnect().Resume();
    }
    rc = Connect();
    return rc;
}

} // namespace ipc
} // namespace odng
