#include "nativeHelpers/IpcService/IpcService.h"

#include <mutex>
#include <optional>
#include <string>

#include "nativeHelpers/IpcAddressBuilder/IpcAddressBuilder.h"
// Registering both packages here lets every program that holds connections fetch their root
// objects, whatever else it registers.
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"

namespace {

struct CTestAddresses {
    std::mutex lock;
    std::optional<std::wstring> service; // guarded by lock; set together with agent
    std::optional<std::wstring> agent;   // guarded by lock
};

CTestAddresses& TestAddresses()
{
    static CTestAddresses addresses;
    return addresses;
}

// The address of one endpoint: the test's when one is set, else the user's own.
opl::RetCodeFull AddressOf(const wchar_t* endpoint, bool agent, opl::CStrW* address)
{
    {
        CTestAddresses& test = TestAddresses();
        std::lock_guard<std::mutex> guard(test.lock);
        const std::optional<std::wstring>& chosen = agent ? test.agent : test.service;
        if (chosen.has_value()) {
            opl::CStrW given(chosen->c_str());
            *address <<= given;
            return opl::RetCodeFull();
        }
    }
    return odng::ipc::CIpcAddressBuilder::GetIpcAdressForUserSession(endpoint, address);
}

// One getter: hands out the cache while its connection is open, else fetches the root object
// anew (the connection connects, and reconnects once, as it needs).
template <class T>
opl::RetCodeFull GetCachedT(odng::ipc::CIpcClientConnection& connection, opl::CSimpleSmartPtrT<T>& cache,
                            opl::CSimpleSmartPtrT<T>* service)
{
    opl::RetCodeFull rc;
    const bool connected = connection.IsConnected();
    if (!connected || cache.IsNull()) {
        if (!connected && !cache.IsNull()) {
            cache.Release();
        }
        try {
            opl::CSimpleSmartPtrT<T> fetched;
            rc = connection.GetObjectT<T>(opl::CStrW(T::get_IPC_ROOT_NAME()), &fetched);
            if (rc.Succeeded()) {
                cache = fetched;
            }
        }
        OPL_CATCH_TO_RETCODE(rc)
    }
    if (rc.Succeeded()) {
        *service = cache;
    }
    return rc;
}

} // namespace

void CIpcService::SetAddressesForTests(const wchar_t* serviceAddress, const wchar_t* agentAddress)
{
    CTestAddresses& test = TestAddresses();
    std::lock_guard<std::mutex> guard(test.lock);
    if (serviceAddress == nullptr || agentAddress == nullptr) {
        test.service.reset();
        test.agent.reset();
        return;
    }
    test.service = serviceAddress;
    test.agent = agentAddress;
}

opl::RetCodeFull CIpcService::Init()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcService::Init", rc);
    try {
        opl::CStrW address;
        rc = AddressOf(L"odservice", false, &address);
        if (rc.Succeeded()) {
            m_ServiceConnection.SetAddress(address);
            rc = AddressOf(L"odagent", true, &address);
            if (rc.Succeeded()) {
                m_AgentConnection.SetAddress(address);
            }
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

void CIpcService::SetConnectCheck(bool (*mayConnect)())
{
    m_ServiceConnection.SetConnectCheck(mayConnect);
    m_AgentConnection.SetConnectCheck(mayConnect);
}

void CIpcService::SetReconnectCloseTimeoutMs(long long closeTimeoutMs)
{
    m_ServiceConnection.SetReconnectCloseTimeoutMs(closeTimeoutMs);
    m_AgentConnection.SetReconnectCloseTimeoutMs(closeTimeoutMs);
}

opl::RetCodeFull CIpcService::GetSharemarkService(opl::CSimpleSmartPtrT<SharemarkService>* service)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcService::GetSharemarkService", rc);
    rc = GetCachedT(m_ServiceConnection, m_SharemarkService, service);
    return rc;
}

opl::RetCodeFull CIpcService::GetUserSessionService(opl::CSimpleSmartPtrT<UserSessionService>* service)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcService::GetUserSessionService", rc);
    rc = GetCachedT(m_AgentConnection, m_UserSessionService, service);
    return rc;
}

opl::RetCodeFull CIpcService::GetOlvaneDriveControlService(opl::CSimpleSmartPtrT<OlvaneDriveControl>* service)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcService::GetOlvaneDriveControlService", rc);
    rc = GetCachedT(m_AgentConnection, m_DriveControl, service);
    return rc;
}

opl::RetCodeFull CIpcService::Disconnect(long long closeTimeoutMs)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcService::Disconnect", rc);
    m_SharemarkService.Release();
    m_UserSessionService.Release();
    m_DriveControl.Release();
    rc = m_ServiceConnection.Disconnect(closeTimeoutMs);
    rc = m_AgentConnection.Disconnect(closeTimeoutMs);
    return rc;
}

void CIpcService::StopSessions()
{
    m_ServiceConnection.StopSession();
    m_AgentConnection.StopSession();
}
