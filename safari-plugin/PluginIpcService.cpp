#include "safari-plugin/PluginIpcService.h"

#include "safari-plugin/PluginLog.h"

CPluginIpcService::CPluginIpcService()
{
    opl::RetCodeFull rc = m_Service.Init();
    if (rc.Failed()) {
        xlog(4, "Could not init the IpcService object");
    }
}

opl::RetCodeFull CPluginIpcService::GetOlvaneDriveControlService(opl::CSimpleSmartPtrT<OlvaneDriveControl>* proxy)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Service.GetOlvaneDriveControlService(proxy);
}

opl::RetCodeFull CPluginIpcService::Disconnect()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Service.Disconnect();
}
