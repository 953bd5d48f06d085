/*
 * Sets up each bridge process and answers single requests. The constructor forbids the debug log
 * target and registers the IPC log and the proxy packages. Each request gets a fresh handler built
 * through RegisterBrowserSupport.
 */
#include "browser-support/common/BridgeSetup.h"

#include "browser-support/common/OdJsonRpcBrowserSupport.h"
#include "ipc/Core/IpcLog.h"
#include "ipc/IpcInternal/IpcInternal_s.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"
#include "opl/system/log/LogTargets.h"

CBridgeProcessSetup::CBridgeProcessSetup()
{
    opl::system::log::CLogTargetDebug::Forbid();
    oipc::CLogInternalProvider::Register();
    oipc::CProxyServantRegistration_IpcInternal::Register();
    oipc::CProxyServantRegistration_sharemark::Register();
    oipc::CProxyServantRegistration_odagent::Register();
}

void RegisterBrowserSupport(CJsonRpcMessageHandler* handler)
{
    handler->RegisterServant(new CBrowserSupportServant(new CBrowserSupport()), "BrowserSupport");
}

void AnswerBrowserSupportRequest(const std::string& request, std::string* response)
{
    // There is one handler per request, and nothing outlives it: the handler is destroyed when
    // this function returns.
    CJsonRpcMessageHandler handler;
    RegisterBrowserSupport(&handler);
    handler.OnRequest(request, response);
}
