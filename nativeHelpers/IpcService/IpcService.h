#pragma once
// The browser bridge's two connections of the current user, to the drive service ("odservice")
// and to the agent ("odagent"), and one cached proxy of each root object the bridge calls.

#include "nativeHelpers/IpcClientConnection/IpcClientConnection.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_i.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

// No lock: one thread at a time uses a holder (the bridge handles one request at a time); only
// StopSessions may come from another thread meanwhile.
class CIpcService {
public:
    typedef com::olvane::client::drive::service::sharemark::SharemarkService SharemarkService;
    typedef com::olvane::client::drive::agent::services::usersession::UserSessionService UserSessionService;
    typedef com::olvane::client::drive::agent::services::api::OlvaneDriveControl OlvaneDriveControl;

    // Connects nothing and computes no address.
    CIpcService() = default;
    CIpcService(const CIpcService&) = delete;
    CIpcService& operator=(const CIpcService&) = delete;
    // Releases the proxies, then the connections; no Disconnect.
    ~CIpcService() = default;

    // Builds both endpoint addresses; connects nothing.
    opl::RetCodeFull Init();
    // Set before first use, for both connections (see CIpcClientConnection).
    void SetConnectCheck(bool (*mayConnect)());
    void SetReconnectCloseTimeoutMs(long long closeTimeoutMs);

    // On success *service holds the cached proxy; on failure it is left as it was. A connection
    // that is not open loses its cache and is connected anew.
    opl::RetCodeFull GetSharemarkService(opl::CSimpleSmartPtrT<SharemarkService>* service);
    opl::RetCodeFull GetUserSessionService(opl::CSimpleSmartPtrT<UserSessionService>* service);
    opl::RetCodeFull GetOlvaneDriveControlService(opl::CSimpleSmartPtrT<OlvaneDriveControl>* service);

    // Releases the three proxies and closes both connections, each within closeTimeoutMs; the
    // result is the agent connection's close.
    opl::RetCodeFull Disconnect(long long closeTimeoutMs = odng::ipc::CIpcClientConnection::kCloseTimeoutMs);
    // From any thread: stops the sessions of both connections, which ends the calls, fetches
    // and closes waiting on them (CIpcClientConnection::StopSession).
    void StopSessions();

    // Test-only: the addresses that Init takes instead of the user's own endpoints (both
    // null: the user's endpoints again). Set before the holders are made.
    static void SetAddressesForTests(const wchar_t* serviceAddress, const wchar_t* agentAddress);

private:
    odng::ipc::CIpcClientConnection m_ServiceConnection;
    odng::ipc::CIpcClientConnection m_AgentConnection;
    opl::CSimpleSmartPtrT<SharemarkService> m_SharemarkService;
    opl::CSimpleSmartPtrT<UserSessionService> m_UserSessionService;
    opl::CSimpleSmartPtrT<OlvaneDriveControl> m_DriveControl;
};
