#pragma once
// What the two bridge programs share: the set-up of their process and the answer to a request
// of the "BrowserSupport" API. Each program keeps only its own input and output.

#include <string>

#include "browser-support/common/OdJsonRpc.h"

// Made once by each program while it loads: the log never writes to standard output (the
// browser's pipe, or the browser's own output), and the IPC log and the packages the bridge
// uses are registered.
class CBridgeProcessSetup {
public:
    CBridgeProcessSetup();
};

// Gives handler the "BrowserSupport" servant over a new implementation: the servant takes the
// implementation's only reference and the handler the servant's, so the handler's end frees the
// chain and closes the agent connections.
void RegisterBrowserSupport(CJsonRpcMessageHandler* handler);

// Answers one request with a handler of its own (see CJsonRpcMessageHandler::OnRequest); when
// it returns, the chain and the agent connections, their IPC threads with them, are gone.
void AnswerBrowserSupportRequest(const std::string& request, std::string* response);
