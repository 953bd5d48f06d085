#pragma once
// The plug-in's one holder of the current user's connections to the drive service and the
// agent. The browser's thread and every mount or unmount worker share it; each operation runs
// under the holder's lock, and every caller keeps its own reference to the proxy it was given,
// so a disconnect by another thread makes that caller's call fail rather than use a freed proxy.
// Only StopSessions runs without the lock: a worker may hold it across a remote fetch.

#include <mutex>

#include "nativeHelpers/IpcService/IpcService.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

class CPluginIpcService {
public:
    typedef CIpcService::OlvaneDriveControl OlvaneDriveControl;

    // Builds both addresses; a failure is only logged and shows later as failed requests. Its
    // connections connect only while the module runs, and their reconnects close within the
    // workers' limit.
    CPluginIpcService();
    CPluginIpcService(const CPluginIpcService&) = delete;
    CPluginIpcService& operator=(const CPluginIpcService&) = delete;

    // The cached drive-control proxy as a new reference; fetched anew when the agent connection
    // is not open. Once the module stopped nothing is connected (O_E_NOT_OPEN). A worker that gives
    // way to a browser call here keeps its request (npmaem::KeepingPlace).
    opl::RetCodeFull GetOlvaneDriveControlService(opl::CSimpleSmartPtrT<OlvaneDriveControl>* proxy);
    // Drops the cached proxies and closes both connections, each within closeTimeoutMs.
    opl::RetCodeFull Disconnect(long long closeTimeoutMs = odng::ipc::CIpcClientConnection::kCloseTimeoutMs);
    // A request's drop of both connections after a call that went unanswered, before its repeat:
    // as Disconnect, but only while the request's life runs. A stopped life's connections were
    // closed by its NP_Shutdown, and those held then belong to a later life.
    opl::RetCodeFull DropConnections(long long closeTimeoutMs);
    // Once the module stopped, from any thread and without the holder's lock: stops both live
    // sessions, which ends the fetch, call or close that a worker waits for under that lock.
    void StopSessions();

private:
    std::mutex m_Lock;
    CIpcService m_Service; // guarded by m_Lock, but for StopSessions
};
