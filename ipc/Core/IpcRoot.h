#pragma once
// The entry into the framework for a program that talks to endpoints: the transports' client and
// server factories, each for its own address prefix, and the clients made, one per address.

#include <list>
#include <map>

#include "ipc/Core/IpcClient.h"
#include "ipc/Core/IpcConnStorage.h"
#include "ipc/Core/IpcServer.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace oipc {

// The factory lists are filled before the root is handed out and never change afterwards.
// m_ClientsLock guards m_mapClients and m_ServersLock guards m_mapServers; the two are never
// held together. The maps hold no references: each client and server holds the root and
// removes its own entry from its destructor.
class CIpcRoot final : public FIpcConnStorage, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    // A factory accepts an address that begins with its transport's prefix (O_S_OK, *out set)
    // and declines any other (O_S_FALSE, *out untouched).
    typedef opl::RetCodeFull (*PfnCreateClient)(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcClient>* client);
    typedef opl::RetCodeFull (*PfnCreateServer)(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcServer>* server);

    // A new root with the framework's transports registered: the local socket, then the test
    // transports, "test://serialize" before "test://".
    static opl::RetCodeFull CreateIpcRoot(opl::CSimpleSmartPtrT<CIpcRoot>* root);

    template <class TIpcClient>
    opl::RetCodeFull RegisterClientType()
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CIpcRoot::RegisterClientType<TIpcClient>", rc);
        m_lstClientFactories.push_back(&TIpcClient::CreateClient);
        return rc;
    }

    template <class TIpcServer>
    opl::RetCodeFull RegisterServerType()
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CIpcRoot::RegisterServerType<TIpcServer>", rc);
        m_lstServerFactories.push_back(&TIpcServer::CreateServer);
        return rc;
    }

    // The client filed under address, or a new one from the first factory that accepts it (not
    // connected by this call). A client whose last reference is being dropped is never handed
    // out again: a new client takes its place. No factory accepts: O_E_NOT_FOUND,
    // "Unknown address.", *client untouched.
    opl::RetCodeFull ObtainClient(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcClient>* client);

    opl::RetCodeFull DeleteClient(opl::CStrW address) override;
    opl::RetCodeFull DeleteServer(opl::CStrW address) override;
    opl::RetCodeFull DeleteClient(opl::CStrW address, const CIpcClient* client) override;
    opl::RetCodeFull DeleteServer(opl::CStrW address, const CIpcServer* server) override;

    OPL_IMPLEMENT_REFCOUNT(CIpcRoot)

private:
    CIpcRoot();
    ~CIpcRoot();
    CIpcRoot(const CIpcRoot&) = delete;
    CIpcRoot& operator=(const CIpcRoot&) = delete;

    std::list<PfnCreateClient> m_lstClientFactories;
    std::list<PfnCreateServer> m_lstServerFactories;
    std::map<opl::CStrW, CIpcClient*> m_mapClients; // guarded by m_ClientsLock
    opl::CMutex m_ClientsLock;
    std::map<opl::CStrW, CIpcServer*> m_mapServers; // guarded by m_ServersLock
    opl::CMutex m_ServersLock;
};

} // namespace oipc
