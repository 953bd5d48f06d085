/*
 * Keeps one lazily made connection to the current user's agent endpoint and turns its root objects
 * into the app's status queries. GetInstance creates the connection and builds its address on
 * first use. Every getter asks the connection for a named root object. Every static query fetches
 * that object and makes one remote call through RemoteCall, falling back to a fixed value when
 * either step fails. A test address, held under its own mutex, replaces the built address for
 * instances made after it is set.
 */
#include "ui/mac/DriveOptions/IpcMainService.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/Core/IpcException.h"
#include "nativeHelpers/IpcAddressBuilder/IpcAddressBuilder.h"
#include "nativeHelpers/IpcService/RemoteCall.h"
#include "ui/mac/DriveOptions/DriveOptionsLog.h"
// Register the agent package's type infos and the framework's generic remote object while the
// program loads, so that the object references in the agent's answers become proxies.
#include "ipc/IpcInternal/IpcInternal_s.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"

// The framework registers its own namespace "oipc" with its contexts.
namespace driveoptions {
OPL_LOG_NAMESPACE_AUTOREGISTER()
}

// Owns the single instance; its destruction, at program end or in DestroyInstanceForTests,
// disconnects.
std::unique_ptr<CIpcMainService> CIpcMainService::m_Instance;

namespace {

typedef CIpcMainService::DriveOptionsProvider DriveOptionsProvider;

struct CTestAddress {
    std::mutex lock;
    std::optional<std::wstring> address; // guarded by lock
};

CTestAddress& TestAddress()
{
    // A function-local static is built on its first call, so the test address exists whenever it
    // is first asked for.
    static CTestAddress test;
    return test;
}

using odng::ipc::RemoteCall;

// One status query over the drive control: failure when it cannot be fetched or asked.
template <class T, class FAsk>
T AskDriveControl(T failureValue, FAsk&& ask)
{
    opl::CSimpleSmartPtrT<CIpcMainService::OlvaneDriveControl> control;
    if (CIpcMainService::GetInstance()->GetDriveControl(control).Failed()) {
        return failureValue;
    }
    // Starts as the failure value, so an answer is only taken from a call that returned.
    T answer = failureValue;
    if (RemoteCall([&] {
            answer = ask(*control);
        }).Failed()) {
        return failureValue;
    }
    return answer;
}

} // namespace

CIpcMainService* CIpcMainService::GetInstance()
{
    if (!m_Instance) {
        m_Instance.reset(new CIpcMainService());
        // Init's result is dropped: a failed address build still leaves the instance stored, and
        // it is not rebuilt until DestroyInstanceForTests.
        m_Instance->Init().Resume();
    }
    return m_Instance.get();
}

CIpcMainService::~CIpcMainService()
{
    // A destructor cannot report, so the disconnect result is dropped.
    Disconnect().Resume();
}

void CIpcMainService::SetAddressForTests(const wchar_t* address)
{
    CTestAddress& test = TestAddress();
    std::lock_guard<std::mutex> guard(test.lock);
    if (address == nullptr) {
        test.address.reset();
    } else {
        test.address = address;
    }
}

void CIpcMainService::DestroyInstanceForTests()
{
    m_Instance.reset();
}

opl::RetCodeFull CIpcMainService::Init()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcMainService::Init", rc);
    opl::CStrW address;
    {
        CTestAddress& test = TestAddress();
        std::lock_guard<std::mutex> guard(test.lock);
        // A test address wins over the user's endpoint, and Init reports success without building
        // anything.
        if (test.address.has_value()) {
            opl::CStrW given(test.address->c_str());
            SetAddress(given);
            return rc;
        }
    }
    rc = odng::ipc::CIpcAddressBuilder::GetIpcAdressForUserSession(L"odagent", &address);
    if (rc.Succeeded()) {
        SetAddress(address);
    }
    return rc;
}

opl::RetCodeFull CIpcMainService::Disconnect()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcMainService::Disconnect", rc);
    rc = CIpcClientConnection::Disconnect();
    return rc;
}

template <class T>
opl::RetCodeFull CIpcMainService::GetRootT(const wchar_t* name, opl::CSimpleSmartPtrT<T>& out)
{
    opl::RetCodeFull rc;
    try {
        // Any exception from the lookup becomes rc, so callers only ever see a return code.
        rc = GetObjectT<T>(opl::CStrW(name), &out);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CIpcMainService::GetDriveControl(opl::CSimpleSmartPtrT<OlvaneDriveControl>& out)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcMainService::GetDriveControl", rc);
    rc = GetRootT(L"OlvaneDriveControl", out);
    return rc;
}

opl::RetCodeFull CIpcMainService::GetPluginService(opl::CSimpleSmartPtrT<PluginService>& out)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcMainService::GetPluginService", rc);
    rc = GetRootT(L"plugin-service", out);
    return rc;
}

opl::RetCodeFull CIpcMainService::GetOlvaneOptionProvider(opl::CSimpleSmartPtrT<DriveOptionsProvider>& out)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcMainService::GetOlvaneOptionProvider", rc);
    opl::CSimpleSmartPtrT<PluginService> service;
    // Two hops: the plug-in service's root object first, then one remote call on it for the
    // provider.
    rc = GetPluginService(service);
    if (rc.Succeeded()) {
        opl::CSimpleSmartPtrT<DriveOptionsProvider> provider;
        rc = RemoteCall([&] {
            provider = service->getOlvaneOptionProvider();
        });
        if (rc.Succeeded()) {
            out = provider;
        }
    }
    // out now holds exactly what the agent returned, so this turns a null answer into
    // O_E_NULL_POINTER.
    if (rc.Succeeded() && !out.IsValid()) {
        rc.Set(O_E_NULL_POINTER).AddInfo("getting OlvaneOptionProvider failed");
    }
    return rc;
}

bool CIpcMainService::IsDriverRunning()
{
    return AskDriveControl(false, [](OlvaneDriveControl& control) {
        // The remote flag is an integer; any non-zero value counts as running.
        return control.isClientRunning() != 0;
    });
}

bool CIpcMainService::IsMattachAvailable()
{
    return AskDriveControl(false, [](OlvaneDriveControl& control) {
        return control.isMattachAvailable() != 0;
    });
}

int CIpcMainService::ClientVersion()
{
    // An agent that answers 0 and an agent that cannot be asked look the same to the caller.
    return AskDriveControl(0, [](OlvaneDriveControl& control) {
        return control.getDriveVersion();
    });
}

bool CIpcMainService::IsServiceReady()
{
    opl::CSimpleSmartPtrT<OlvaneDriveControl> control;
    // Only fetches the root object; no call is made on it.
    return GetInstance()->GetDriveControl(control).Succeeded();
}

bool CIpcMainService::IsMountDriveAvailable()
{
    // Answers true without asking the agent.
    return true;
}

bool CIpcMainService::IsDriveOptionDisabled()
{
    opl::CSimpleSmartPtrT<DriveOptionsProvider> provider;
    if (GetInstance()->GetOlvaneOptionProvider(provider).Failed()) {
        // When the provider cannot be fetched or asked, the option counts as not disabled.
        return false;
    }
    bool disabled = false;
    if (RemoteCall([&] {
            disabled = provider->IsDriveOptionDisabled() != 0;
        }).Failed()) {
        return false;
    }
    return disabled;
}
