#pragma once
// The client half of the handshake: offers protocol version 1 and checks the answer.

#include "ipc/Core/Session.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Timeout.h"

namespace oipc {

class CHandshakeCall {
public:
    // A peer that accepts the connection but never answers must not block the connect for ever.
    static constexpr opl::Timeout::Type kAnswerLimitMs = 15000;

    // In SessionHandshaking: sends a Handshake and waits at most kAnswerLimitMs for a
    // HandshakeResponse with result 0. In SessionOpened: success without sending. In any other
    // state: O_E_UNEXPECTED_STATE, since a session that broke before its handshake must not
    // pass for open.
    static opl::RetCodeFull Call(FSession* session);
};

} // namespace oipc
