#pragma once
// The tasks that serve the peer's requests on the session's worker pool: GetObject, MethodCall,
// Release and Handshake. A request that fails is answered with an Exception, never left
// unanswered; only a Release, which is never answered, and a failed send stay silent.

#include "ipc/Core/Session.h"
#include "ipc/Messages/Message.h"
#include "ipc/Tasks/Task.h"
#include "opl/errinfo/RetCode.h"

namespace oipc {

// Answers a GetObject with a SendObject for the named root object.
class CSendObjectTask final : public CTask {
public:
    CSendObjectTask(const SpMessage& message, const SpSession& session) : CTask(message, session) {}
    opl::RetCodeFull Execute() override;
};

// Runs a MethodCall on the addressed servant and sends the servant's reply.
class CMethodCallTask final : public CTask {
public:
    CMethodCallTask(const SpMessage& message, const SpSession& session) : CTask(message, session) {}
    opl::RetCodeFull Execute() override;
};

// Applies the peer's Release to the servant table.
class CReleaseTask final : public CTask {
public:
    CReleaseTask(const SpMessage& message, const SpSession& session) : CTask(message, session) {}
    opl::RetCodeFull Execute() override;
};

// The server half of the handshake: accepts protocol version 1.
class CHandshakeTask final : public CTask {
public:
    CHandshakeTask(const SpMessage& message, const SpSession& session) : CTask(message, session) {}
    opl::RetCodeFull Execute() override;
};

} // namespace oipc
