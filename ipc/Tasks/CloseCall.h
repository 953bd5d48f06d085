#pragma once
// This side's half of the close exchange.

#include "ipc/Core/Session.h"
#include "opl/errinfo/RetCode.h"

namespace oipc {

class CCloseCall {
public:
    // On an opened session: sets closing, sends a Close granting the peer timeoutMs, and waits
    // until the session is closed and idle, the connection is lost, or the time limit has
    // passed; then sets closed. Reaching the limit is not an error. In any other state it
    // succeeds at once and sends nothing.
    static opl::RetCodeFull Call(long long timeoutMs, FSession* session);
};

} // namespace oipc
