// The native-messaging host of Chromium-family browsers: one JSON-RPC handler with the
// "BrowserSupport" servant, fed frame by frame from standard input until the input ends.

#include <csignal>
#include <cstdio>

#include "browser-support/chromium/OdNativeMessaging/OdNativeMsgProtocol.h"
#include "browser-support/common/OdJsonRpc.h"
#include "browser-support/common/OdJsonRpcBrowserSupport.h"
#include "ipc/Core/IpcLog.h"
#include "ipc/IpcInternal/IpcInternal_s.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_f.h"
#include "nativeHelpers/ipc_generated/sharemark/sharemark_f.h"
#include "opl/system/log/Log.h"
#include "opl/system/log/LogMsg.h"
#include "opl/system/log/LogTargets.h"

OPL_LOG_MODULE_NAME("OdNativeMsg")
OPL_LOG_AUTOREGISTER

namespace {

struct CHostStaticInit {
    CHostStaticInit()
    {
        // Standard output carries the frames; a log line there would corrupt the stream.
        opl::system::log::CLogTargetDebug::Forbid();
        oipc::CLogInternalProvider::Register();
        oipc::CProxyServantRegistration_IpcInternal::Register();
        oipc::CProxyServantRegistration_sharemark::Register();
        oipc::CProxyServantRegistration_odagent::Register();
    }
};

const CHostStaticInit s_hostStaticInit;

void Serve()
{
    CJsonRpcMessageHandler handler;
    // The servant takes the implementation's only reference and the handler the servant's,
    // so leaving this scope frees the chain and closes the agent connections.
    handler.RegisterServant(new CBrowserSupportServant(new CBrowserSupport()), "BrowserSupport");
    CChromeNativeMessagingProtocol protocol(stdin, stdout, &handler);
    protocol.Loop();
}

} // namespace

int main(int /*argc*/, char** /*argv*/)
{
    // A browser that closed its end of the pipe shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    try
    {
        Serve();
    }
    catch (...)
    {
        // The exit status is 0 whatever happened; the browser learns nothing more from it.
    }
    return 0;
}
