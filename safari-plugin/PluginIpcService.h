#pragma once
// The plug-in's one holder of the current user's connections to the drive service and the
// agent. The browser's thread and every mount or unmount worker share it; each operation runs
// under the holder's lock, and every caller keeps its own reference to the proxy it was given,
// so a disconnect by another thread makes that caller's call fail rather than use a freed proxy.

#include <mutex>

#include "nativeHelpers/IpcService/IpcService.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

class CPluginIpcService {
public:
    typedef CIpcService::OlvaneDriveControl OlvaneDriveControl;

    // Builds both addresses; a failure is only logged and shows later as failed requests.
    CPluginIpcService();
    CPluginIpcService(const CPluginIpcService&) = delete;
    CPluginIpcService& operator=(const CPluginIpcService&) = delete;

    // The cached drive-control proxy as a new reference; fetched anew when the agent connection
    // is not open. Once the module stopped nothing is connected (O_E_NOT_OPEN).
    opl::RetCodeFull GetOlvaneDriveControlService(opl::CSimpleSmartPtrT<OlvaneDriveControl>* proxy);
    // Drops the cached proxies and closes both connections, each within closeTimeoutMs.
    opl::RetCodeFull Disconnect(long long closeTimeoutMs = odng::ipc::CIpcClientConnection::kCloseTimeoutMs);

private:
    std::mutex m_Lock;
    CIpcService m_Service; // guarded by m_Lock
};
