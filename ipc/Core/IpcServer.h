#pragma once
// The server context of one endpoint address: the sessions of its accepted connections, and
// their close within a time limit. How connections are accepted is the transport's.

#include <list>

#include "ipc/Core/IpcContext.h"
#include "ipc/Core/Session.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace oipc {

// m_SessionsLock guards m_lstSessions. It is never held while a session is closed or stopped:
// a session that ends by itself reports it through RemoveSession from its reader thread, and a
// stop that waited for that thread while holding the lock would never return.
class CIpcServer : public CIpcContext, public opl::FObject {
public:
    explicit CIpcServer(opl::CStrW address);
    // Leaves the root when filed in one; it does not stop the server.
    virtual ~CIpcServer();

    // Forgets the session; called by a session that ended on its own.
    void RemoveSession(FSession* session) override;

    virtual opl::RetCodeFull Listen() = 0;
    virtual opl::RetCodeFull StopListening() = 0;

    // Stops listening, then closes (timeoutMs for each in turn) and stops every session and
    // empties the list; goes on through all of them whatever the earlier ones gave.
    opl::RetCodeFull Stop(long long timeoutMs);

    // The count lives here for the same reason as the client's (see CIpcClient).
    long AddRef() override { return opl::Interlocked::Increment(m_nRefCount); }
    long Release() override;
    bool TryAddRef() noexcept { return opl::Interlocked::TryIncrement(m_nRefCount) != 0; }

protected:
    // Lists a session that the transport made for an accepted connection.
    void AddSession(const SpSession& session);
    bool IsSessionListed(const FSession* session);
    size_t GetSessionCount();

private:
    long m_nRefCount = 0;

    std::list<SpSession> m_lstSessions; // guarded by m_SessionsLock
    opl::CMutex m_SessionsLock;
};

} // namespace oipc
