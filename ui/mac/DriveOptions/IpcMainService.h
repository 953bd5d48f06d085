#pragma once
// The options app's one connection to the agent endpoint "odagent" of the current user, with
// getters of the two root objects it uses and the status queries behind the script properties
// and the Services entry. Nothing is cached: every getter fetches its root object anew and
// every query makes its remote call anew.

#include <memory>

#include "nativeHelpers/IpcClientConnection/IpcClientConnection.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

// Threads: the main thread, and the thread that delivers the agent's close request; the
// connection below locks internally, this object takes no lock of its own.
class CIpcMainService : public odng::ipc::CIpcClientConnection {
public:
    typedef com::olvane::client::drive::agent::services::api::OlvaneDriveControl OlvaneDriveControl;
    typedef com::olvane::client::drive::agent::services::pluginservice::PluginService PluginService;
    typedef com::olvane::client::drive::agent::services::pluginservice::DriveOptionsProvider DriveOptionsProvider;

    // The single instance, made (and its address built) on the first call; never null.
    static CIpcMainService* GetInstance();

    ~CIpcMainService() override;

    // Builds the address of "odagent" for the current user; on failure the address stays empty.
    opl::RetCodeFull Init();
    opl::RetCodeFull Disconnect();

    // Each writes *out only on success.
    opl::RetCodeFull GetDriveControl(opl::CSimpleSmartPtrT<OlvaneDriveControl>& out);
    opl::RetCodeFull GetPluginService(opl::CSimpleSmartPtrT<PluginService>& out);
    // The plug-in service's provider; O_E_NULL_POINTER when the agent hands out none.
    opl::RetCodeFull GetOlvaneOptionProvider(opl::CSimpleSmartPtrT<DriveOptionsProvider>& out);

    // Each answers its failure value (false, or 0) when the agent cannot be asked.
    static bool IsDriverRunning();
    static bool IsMattachAvailable();
    static bool IsServiceReady();
    static bool IsMountDriveAvailable();
    static int ClientVersion();
    static bool IsDriveOptionDisabled();

    // Test-only: the address that Init takes instead of the user's own endpoint (null: the
    // user's again), and the end of the instance so that the next GetInstance makes a new one.
    static void SetAddressForTests(const wchar_t* address);
    static void DestroyInstanceForTests();

private:
    CIpcMainService() = default;
    // The root object published under name; *out is written only on success.
    template <class T>
    opl::RetCodeFull GetRootT(const wchar_t* name, opl::CSimpleSmartPtrT<T>& out);

    static std::unique_ptr<CIpcMainService> m_Instance;
};
