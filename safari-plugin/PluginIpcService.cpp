#include "safari-plugin/PluginIpcService.h"

#include "safari-plugin/PluginLog.h"
#include "safari-plugin/PluginModule.h"
#include "safari-plugin/PluginThreads.h"

namespace {

bool ModuleRuns()
{
    return !npmaem::IsModuleStopped();
}

} // namespace

CPluginIpcService::CPluginIpcService()
{
    m_Service.SetConnectCheck(ModuleRuns);
    m_Service.SetReconnectCloseTimeoutMs(npmaem::kWorkerCloseTimeoutMs);
    opl::RetCodeFull rc = m_Service.Init();
    if (rc.Failed()) {
        xlog(4, "Could not init the IpcService object");
    }
}

opl::RetCodeFull CPluginIpcService::GetOlvaneDriveControlService(opl::CSimpleSmartPtrT<OlvaneDriveControl>* proxy)
{
    return npmaem::KeepingPlace([&] {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Checked under the lock that the module's last Disconnect takes: a connection is either
        // made before that close, which then ends it, or not at all.
        if (npmaem::IsModuleStopped()) {
            opl::RetCodeFull rc;
            rc.Set(O_E_NOT_OPEN).AddInfo("The plug-in module is stopped.");
            return rc;
        }
        return m_Service.GetOlvaneDriveControlService(proxy);
    });
}

opl::RetCodeFull CPluginIpcService::Disconnect(long long closeTimeoutMs)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Service.Disconnect(closeTimeoutMs);
}

opl::RetCodeFull CPluginIpcService::DropConnections(long long closeTimeoutMs)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Under the lock that NP_Shutdown's Disconnect takes: while the request's life runs, no later
    // life has begun and connected.
    if (npmaem::IsModuleStopped()) {
        return opl::RetCodeFull();
    }
    return m_Service.Disconnect(closeTimeoutMs);
}

void CPluginIpcService::StopSessions()
{
    m_Service.StopSessions();
}
