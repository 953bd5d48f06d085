#pragma once
// A server of our own over a Unix-domain stream socket, on the framework's session machinery: it
// listens on the path of a "localsocket://" address, makes one session for every accepted
// client of our own user, and serves the named root objects registered with it. Used by tests
// and by the agent stand-in in place of the endpoints' real server.
//
//     opl::CSimpleSmartPtrT<oipc::CLocalSocketServer> server(new oipc::CLocalSocketServer(address));
//     server->RegisterObject<IEcho>("echo", echo);
//     server->Listen();
//     ...
//     server->Shutdown(timeoutMs);   // also done by the destructor

#include <sys/types.h>

#include <mutex>
#include <thread>
#include <vector>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/InterfaceTypeInfoRegister.h"
#include "ipc/Core/IpcServer.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "ipc/Transport/SynchronousMessenger.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace oipc {

// Threads: the owner's (Listen, StopListening, Shutdown, RegisterObject), the accept thread
// (makes the sessions and reaps the ended ones), and each session's reader thread
// (RemoveSession when its connection ends). A session's own threads never wait for it to end:
// RemoveSession only wakes the accept thread, which waits for the session's reader and lets it
// go. m_ListenLock guards the listening state and is held across the accept thread's join;
// neither the accept thread nor RemoveSession takes it. m_ReadersLock guards m_lstReaders and
// may be held while the base's session-list lock is taken, never the other way round.
// m_ObjectsLock guards m_lstObjects. m_pEndHolder is set before Listen and only read after it.
class CLocalSocketServer final : public CIpcServer {
public:
    // The limit of the close of each session that the destructor runs.
    static constexpr long long kStopTimeoutMs = 500000;

    // address: "localsocket://" and the socket path (at most 103 bytes in UTF-8).
    explicit CLocalSocketServer(opl::CStrW address);
    // Shutdown with kStopTimeoutMs.
    ~CLocalSocketServer();

    // Publishes object as a TRemotable under name for the peers' GetObject; the server keeps a
    // reference until it is destroyed. Allowed before and while listening.
    template <class TRemotable>
    opl::RetCodeFull RegisterObject(opl::CStrA name, TRemotable* object)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CLocalSocketServer::RegisterObject<TRemotable>", rc);
        const CInterfaceTypeInfo* typeInfo = nullptr;
        rc = CInterfaceTypeInfoRegister::GetSingleton().GetTypeInfo(TRemotable::GetClassName(), &typeInfo);
        if (rc.Succeeded()) {
            rc = AddNamedObject(name, static_cast<FRemotable*>(object), typeInfo);
        }
        return rc;
    }

    // Binds the socket (the path must not exist), listens and starts the accept thread. When
    // listening already: O_S_OK and nothing changes.
    opl::RetCodeFull Listen() override;
    // Ends the accept thread, closes the listening socket and removes the socket file (when it
    // is still the one this server made). Sessions already made go on; one that ends while the
    // server does not listen is reaped by the next Listen or by Shutdown.
    opl::RetCodeFull StopListening() override;
    // Stop (stops listening, closes every session within timeoutMs each and stops it), then
    // waits for the reader thread of every session ever made: afterwards no thread of this
    // server runs and none of its descriptors is open.
    opl::RetCodeFull Shutdown(long long timeoutMs);

    bool IsListening();
    using CIpcServer::GetSessionCount;

    // Forgets the session, tells the end holder and wakes the accept thread, which reaps it;
    // called on the session's own threads.
    void RemoveSession(FSession* session) override;
    // Also told of every session that this server forgets as ended (on the session's threads,
    // while the session is still held), so that an owner of its own references can let them go.
    // Before Listen; holder outlives every session of this server. Null for none.
    void SetEndHolder(FSessionHolder* holder) { m_pEndHolder = holder; }

private:
    // One session made by this server, until its reader thread is known to have ended.
    struct CReader {
        const FSession* session; // for comparison only; the session may be gone
        opl::CSimpleSmartPtrT<CSynchronousMessenger> messenger;
    };

    opl::RetCodeFull AddNamedObject(opl::CStrA name, FRemotable* object, const CInterfaceTypeInfo* typeInfo);
    void AcceptLoop(int listenDescriptor, int wakeDescriptor, int reapDescriptor);
    void ServeConnection(int descriptor);
    // Waits for and forgets the readers of sessions that are no longer listed (all of them
    // when all is set).
    void ReapReaders(bool all);

    std::mutex m_ListenLock;
    bool m_bListening = false;    // guarded by m_ListenLock
    int m_nListenDescriptor = -1; // guarded by m_ListenLock
    int m_nWakeDescriptor = -1;   // guarded by m_ListenLock; an eventfd that ends the accept loop
    std::thread m_AcceptThread;   // guarded by m_ListenLock
    opl::CStrA m_sSocketPath;     // guarded by m_ListenLock
    dev_t m_nSocketDevice = 0;    // guarded by m_ListenLock; the socket file this server made
    ino_t m_nSocketInode = 0;     // guarded by m_ListenLock
    // An eventfd that a session's removal counts up, so that the accept loop reaps it. Made by
    // the first Listen before any session exists and closed by the destructor after Shutdown:
    // RemoveSession may write to it at any time in between without a lock.
    int m_nReapDescriptor = -1;

    std::mutex m_ReadersLock;
    std::vector<CReader> m_lstReaders; // guarded by m_ReadersLock

    FSessionHolder* m_pEndHolder = nullptr;

    std::mutex m_ObjectsLock;
    std::vector<opl::CSimpleSmartPtrT<FRemotable>> m_lstObjects; // guarded by m_ObjectsLock
};

} // namespace oipc
