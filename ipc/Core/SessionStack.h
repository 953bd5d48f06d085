#pragma once
// One connection's stack as every transport builds it over its data channel: one frame per
// message, the synchronous messenger with its reader thread, and a new session on top.

#include "ipc/Core/NamedObjectsManager.h"
#include "ipc/Core/Session.h"
#include "ipc/Core/SessionImpl.h"
#include "ipc/Transport/DataChannel.h"
#include "ipc/Transport/SynchronousMessenger.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

struct CSessionStack {
    opl::CSimpleSmartPtrT<CSessionImpl> session;
    // The bottom of the stack, for a holder that waits for its reader thread to end.
    opl::CSimpleSmartPtrT<CSynchronousMessenger> messenger;
};

// Builds the stack over channel (not null), linked both ways: the session tells holder when it
// ends and serves the root objects of namedObjects (either may be null; neither is counted),
// and the channel reports a lost connection to the session. Nothing is started. Throws only
// what new throws.
CSessionStack BuildSessionStack(const opl::CSimpleSmartPtrT<FDataChannel>& channel, FSessionHolder* holder,
                                CNamedObjectsManager* namedObjects);

} // namespace oipc
