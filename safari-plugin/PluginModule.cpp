#include "safari-plugin/PluginModule.h"

#include <atomic>

#include "ipc/Core/IpcLog.h"
#include "ipc/IpcInternal/IpcInternal_s.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"
#include "opl/system/log/LogTargets.h"
#include "safari-plugin/PluginThreads.h"

extern "C" {
NPNetscapeFuncs* browser = nullptr;
}

namespace {

// The module's load-time registrations, in a fixed order. The framework's address prefixes are
// constants of their own translation units and are made before any of them is used.
struct CPluginStaticInit {
    CPluginStaticInit()
    {
        // The plug-in lives in the browser's process: it never prints to that standard output.
        opl::system::log::CLogTargetDebug::Forbid();
        oipc::CLogInternalProvider::Register();
        oipc::CProxyServantRegistration_IpcInternal::Register();
        oipc::CProxyServantRegistration_sharemark::Register();
        oipc::CProxyServantRegistration_odagent::Register();
        npmaem::CLogInternalProvider::Register();
    }
};

const CPluginStaticInit s_pluginStaticInit;

std::atomic<bool> s_stopping{false};
std::atomic<bool> s_stopped{false};

} // namespace

namespace npmaem {

void StartModule()
{
    s_stopped.store(false);
    s_stopping.store(false);
}

void BeginModuleStop()
{
    s_stopping.store(true);
    WakeWaitingWorkers();
}

void StopModule()
{
    BeginModuleStop();
    s_stopped.store(true);
}

bool IsModuleStopped()
{
    return s_stopped.load();
}

bool IsModuleStopping()
{
    return s_stopping.load() || s_stopped.load();
}

} // namespace npmaem
