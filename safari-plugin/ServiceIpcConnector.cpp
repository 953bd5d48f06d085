#include "safari-plugin/ServiceIpcConnector.h"

#include "nativeHelpers/IpcAddressBuilder/IpcAddressBuilder.h"
#include "nativeHelpers/IpcClientConnection/IpcClientConnection.h"
#include "safari-plugin/PluginLog.h"
#include "safari-plugin/PluginModule.h"
#include "safari-plugin/PluginThreads.h"

namespace {

struct CServiceAddress {
    std::mutex lock;
    opl::CStrW address; // guarded by lock; set once, when built is set
    bool built = false; // guarded by lock
};

// Never destroyed: workers may still use it while the process exits.
CServiceAddress& ServiceAddress()
{
    static CServiceAddress* const s_address = new CServiceAddress();
    return *s_address;
}

opl::RetCodeFull StoppedModule()
{
    opl::RetCodeFull rc;
    rc.Set(O_E_NOT_OPEN).AddInfo("The plug-in module is stopped.");
    return rc;
}

} // namespace

opl::RetCodeFull ServiceIpcConnector::GetIpcAddress(const opl::CStrW** address)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("ServiceIpcConnector::GetIpcAddress", rc);
    CServiceAddress& service = ServiceAddress();
    std::lock_guard<std::mutex> guard(service.lock);
    if (!service.built) {
        try {
            opl::CStrW built;
            rc = odng::ipc::CIpcAddressBuilder::GetIpcAdressForUserSession(L"odservice", &built);
            if (rc.Succeeded()) {
                service.address <<= built;
                service.built = true;
            }
        }
        OPL_CATCH_TO_RETCODE(rc)
    }
    // The text never changes once built, so the pointer stays valid without the lock.
    *address = &service.address;
    return rc;
}

opl::RetCodeFull ServiceIpcConnector::SetUpLocked()
{
    // Checked under the lock that the module's last Disconnect takes: what a worker builds
    // before the stop goes with that Disconnect, and after it nothing is built that the
    // process's exit could find still running.
    if (npmaem::IsModuleStopped()) {
        return StoppedModule();
    }
    opl::RetCodeFull rc;
    try {
        if (m_pIpcRoot.IsNull()) {
            rc = oipc::CIpcRoot::CreateIpcRoot(&m_pIpcRoot);
        }
        const opl::CStrW* address = nullptr;
        if (rc.Succeeded() && m_pIpcClient.IsNull()) {
            rc = GetIpcAddress(&address);
            opl::CSimpleSmartPtrT<oipc::CIpcClient> obtained;
            if (rc.Succeeded()) {
                rc = m_pIpcRoot->ObtainClient(*address, &obtained);
            }
            if (rc.Succeeded()) {
                std::lock_guard<std::mutex> guard(m_ClientLock);
                m_pIpcClient = obtained;
            }
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull ServiceIpcConnector::ConnectClientLocked()
{
    opl::RetCodeFull rc;
    // Checked under the lock that the module's last Disconnect takes, as the agent holder does.
    if (npmaem::IsModuleStopped()) {
        return StoppedModule();
    }
    try {
        rc = m_pIpcClient->Connect();
    }
    OPL_CATCH_TO_RETCODE(rc)
    // A StopSession during the connect either saw the new session or is seen here.
    if (rc.Succeeded() && npmaem::IsModuleStopped()) {
        odng::ipc::CIpcClientConnection::StopSessionOf(*m_pIpcClient);
        rc = StoppedModule();
    }
    return rc;
}

opl::RetCodeFull ServiceIpcConnector::ConnectToServiceLocked()
{
    opl::RetCodeFull rc = SetUpLocked();
    if (rc.Succeeded() && !m_pIpcClient->IsConnected()) {
        m_pSharemarkService.Release();
        rc = ConnectClientLocked();
    }
    return rc;
}

opl::RetCodeFull ServiceIpcConnector::ConnectToService()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("ServiceIpcConnector::ConnectToService", rc);
    rc = npmaem::KeepingPlace([this] {
        std::lock_guard<std::mutex> guard(m_Lock);
        return ConnectToServiceLocked();
    });
    return rc;
}

opl::RetCodeFull ServiceIpcConnector::GetSharemarkService(opl::CSimpleSmartPtrT<SharemarkService>* service)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("ServiceIpcConnector::GetSharemarkService", rc);
    rc = npmaem::KeepingPlace([this, service] {
        std::lock_guard<std::mutex> guard(m_Lock);
        opl::RetCodeFull got;
        if (m_pIpcClient.IsNull() || !m_pIpcClient->IsConnected()) {
            got = ConnectToServiceLocked();
            if (got.Failed()) {
                return got;
            }
        }
        try {
            if (m_pSharemarkService.IsNull()) {
                got = m_pIpcClient->GetObject<SharemarkService>(opl::CStrA("sharemark-service"), &m_pSharemarkService);
            }
        }
        OPL_CATCH_TO_RETCODE(got)
        if (got.Succeeded()) {
            *service = m_pSharemarkService;
        }
        return got;
    });
    return rc;
}

opl::RetCodeFull ServiceIpcConnector::ForceReconnect()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("ServiceIpcConnector::ForceReconnect", rc);
    // Once closed, the client is not closed again when the connect gave way and is tried anew.
    bool closed = false;
    rc = npmaem::KeepingPlace([this, &closed] {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_pSharemarkService.Release();
        // After the stop the client is left to the module's last Disconnect, unclosed and unbuilt.
        if (npmaem::IsModuleStopped()) {
            return StoppedModule();
        }
        if (closed) {
            return ConnectToServiceLocked();
        }
        const bool hadClient = m_pIpcClient.IsValid();
        opl::RetCodeFull done = SetUpLocked();
        if (done.Failed()) {
            return done;
        }
        if (hadClient) {
            opl::RetCodeFull closing = m_pIpcClient->Close(npmaem::kWorkerCloseTimeoutMs);
            if (closing.Failed()) {
                xlog(4, "Could not close ipc client: %ls", closing.Dump());
            }
        }
        closed = true;
        return ConnectClientLocked();
    });
    return rc;
}

opl::RetCodeFull ServiceIpcConnector::Disconnect(long long closeTimeoutMs)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("ServiceIpcConnector::Disconnect", rc);
    std::lock_guard<std::mutex> guard(m_Lock);
    m_pSharemarkService.Release();
    if (m_pIpcClient.IsValid()) {
        rc = m_pIpcClient->Close(closeTimeoutMs);
        // The closed client goes with its session, whose socket and threads it kept; the next
        // use makes a new one.
        opl::CSimpleSmartPtrT<oipc::CIpcClient> gone;
        {
            std::lock_guard<std::mutex> guard(m_ClientLock);
            gone = m_pIpcClient;
            m_pIpcClient.Release();
        }
    }
    return rc;
}

bool ServiceIpcConnector::HoldsRoot()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_pIpcRoot.IsValid();
}

bool ServiceIpcConnector::HoldsClient()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_pIpcClient.IsValid();
}

void ServiceIpcConnector::StopSession()
{
    opl::CSimpleSmartPtrT<oipc::CIpcClient> client;
    {
        std::lock_guard<std::mutex> guard(m_ClientLock);
        client = m_pIpcClient;
    }
    if (client.IsValid()) {
        odng::ipc::CIpcClientConnection::StopSessionOf(*client);
    }
}
