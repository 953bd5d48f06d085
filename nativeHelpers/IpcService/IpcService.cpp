#include "nativeHelpers/IpcService/IpcService.h"

#include <atomic>
#include <string>

#include "nativeHelpers/IpcAddressBuilder/IpcAddressBuilder.h"
// Registering both packages here lets every program that holds connections fetch their root
// objects, whatever else it registers.
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"

namespace {

// The test addresses, set together. Each set is published whole and never changed or freed, so
// that a read takes no lock: a child forked while another thread sets or reads them reads them at
// once. Sets are rare (tests); each keeps the one before it reachable.
struct CTestAddresses {
    std::wstring service;
    std::wstring agent;
    const CTestAddresses* before;
};

// The set in force, or null: the user's own endpoints. Constant-initialised, so never amid its
// making.
constinit std::atomic<const CTestAddresses*> testAddresses{nullptr};
// The last set made: every set stays reachable from it.
constinit std::atomic<const CTestAddresses*> lastMade{nullptr};

// The address of one endpoint: the test's when one is set, else the user's own.
opl::RetCodeFull AddressOf(const wchar_t* endpoint, bool agent, opl::CStrW* address)
{
    if (const CTestAddresses* test = testAddresses.load(std::memory_order_acquire); test != nullptr) {
        opl::CStrW given((agent ? test->agent : test->service).c_str());
        *address <<= given;
        return opl::RetCodeFull();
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
    if (serviceAddress == nullptr || agentAddress == nullptr) {
        testAddresses.store(nullptr, std::memory_order_release);
        return;
    }
    auto* made = new CTestAddresses{serviceAddress, agentAddress, lastMade.load(std::memory_order_relaxed)};
    while (!lastMade.compare_exchange_weak(made->before, made, std::memory_order_relaxed)) {
    }
    testAddresses.store(made, std::memory_order_release);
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
