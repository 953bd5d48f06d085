// The native-messaging host of Chromium-family browsers: one JSON-RPC handler with the
// "BrowserSupport" servant, fed frame by frame from standard input until the input ends.

#include <csignal>
#include <cstdio>

#include "browser-support/chromium/OdNativeMessaging/OdNativeMsgProtocol.h"
#include "browser-support/common/BridgeSetup.h"
#include "browser-support/common/OdJsonRpc.h"
#include "opl/system/log/Log.h"
#include "opl/system/log/LogMsg.h"

OPL_LOG_MODULE_NAME("OdNativeMsg")
OPL_LOG_AUTOREGISTER

namespace {

// Standard output carries the frames; a log line there would corrupt the stream.
const CBridgeProcessSetup s_bridgeSetup;

void Serve()
{
    // Leaving this scope frees the chain and closes the agent connections.
    CJsonRpcMessageHandler handler;
    RegisterBrowserSupport(&handler);
    CChromeNativeMessagingProtocol protocol(stdin, stdout, &handler);
    protocol.Loop();
}

} // namespace

int main(int /*argc*/, char** /*argv*/)
{
    // A browser that closed its end of the pipe shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Serve();
    } catch (...) {
        // The exit status is 0 whatever happened; the browser learns nothing more from it.
    }
    return 0;
}
