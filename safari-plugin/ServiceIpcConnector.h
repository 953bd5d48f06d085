#pragma once
// The plug-in's own connection to the drive service of the current user ("odservice"), for the
// link service. Shared by every open-link worker and by the browser's thread; each operation
// runs under the connector's lock, and the link service is handed out as a counted reference,
// so a reconnect by another thread never frees a proxy in use. Only StopSession runs without
// that lock: a worker may hold it across a remote fetch or close.

#include <mutex>

#include "ipc/Core/IpcClient.h"
#include "ipc/Core/IpcRoot.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_i.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

class ServiceIpcConnector {
public:
    typedef com::olvane::client::drive::service::sharemark::SharemarkService SharemarkService;

    // The limit of Disconnect's close unless the caller gives one. ForceReconnect, which the
    // workers run, closes within npmaem::kWorkerCloseTimeoutMs.
    static constexpr long long kCloseTimeoutMs = 500000;

    ServiceIpcConnector() = default;
    ServiceIpcConnector(const ServiceIpcConnector&) = delete;
    ServiceIpcConnector& operator=(const ServiceIpcConnector&) = delete;

    // Makes root, address and client on first use; connects a client that is not connected
    // (dropping the cached link service first). A connected client is left alone. Once the
    // module stopped nothing is built, closed or connected (O_E_NOT_OPEN), here, in
    // GetSharemarkService and in ForceReconnect. A worker that gives way to a browser call in
    // one of these three keeps its request (npmaem::KeepingPlace).
    opl::RetCodeFull ConnectToService();
    // The cached link service, fetched when none is cached; connects first when needed.
    opl::RetCodeFull GetSharemarkService(opl::CSimpleSmartPtrT<SharemarkService>* service);
    // Closes the client (a failed close is only logged) and connects it again; makes what is
    // missing first. The cached link service is dropped in every case.
    opl::RetCodeFull ForceReconnect();

    // Drops the cached link service, closes the client within closeTimeoutMs and lets it go;
    // the next use makes a client and connects again.
    opl::RetCodeFull Disconnect(long long closeTimeoutMs = kCloseTimeoutMs);
    // Once the module stopped, from any thread and without the connector's lock: stops the
    // client's live session, which ends the fetch, call or close that a worker waits for.
    void StopSession();
    // Whether the root, or a client that Disconnect has not let go, was built.
    bool HoldsRoot();
    bool HoldsClient();

    // The process-wide "odservice" address of the current user, built until a build succeeds.
    static opl::RetCodeFull GetIpcAddress(const opl::CStrW** address);

private:
    opl::RetCodeFull SetUpLocked();
    // Connects the client that SetUpLocked made, unless the module stopped.
    opl::RetCodeFull ConnectClientLocked();
    opl::RetCodeFull ConnectToServiceLocked();

    std::mutex m_Lock;
    opl::CSimpleSmartPtrT<SharemarkService> m_pSharemarkService; // guarded by m_Lock
    // Written under m_Lock and m_ClientLock; StopSession reads it under m_ClientLock only.
    opl::CSimpleSmartPtrT<oipc::CIpcClient> m_pIpcClient;
    std::mutex m_ClientLock;
    opl::CSimpleSmartPtrT<oipc::CIpcRoot> m_pIpcRoot; // guarded by m_Lock
};
