/*
 * Implements the root. CreateIpcRoot fills the factory lists in a fixed order, and ObtainClient
 * returns the live client filed under an address or files a new one from the first factory that
 * accepts it. The map holds raw pointers only: each client keeps the root alive through
 * SetConnStorage and removes its own entry when it dies. The conditional Delete forms remove an
 * entry only while it still names the caller.
 */
#include "ipc/Core/IpcRoot.h"

#include "ipc/LocalSocketTransport/LocalSocketClient.h"
#include "ipc/TestTransport/TestTransport.h"
#include "opl/system/ipc/AutoLock.h"

namespace oipc {

CIpcRoot::CIpcRoot() = default;
CIpcRoot::~CIpcRoot() = default;

opl::RetCodeFull CIpcRoot::CreateIpcRoot(opl::CSimpleSmartPtrT<CIpcRoot>* root)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcRoot::CreateIpcRoot", rc);
    // Held by a counted pointer from the start, so the root is freed if a later step throws.
    opl::CSimpleSmartPtrT<CIpcRoot> created(new CIpcRoot());
    // A longer prefix that begins with a shorter one must come first.
    created->RegisterClientType<CLocalSocketClient>();
    created->RegisterServerType<CTestSerIpcServer>();
    created->RegisterClientType<CTestSerIpcClient>();
    created->RegisterServerType<CTestIpcServer>();
    created->RegisterClientType<CTestIpcClient>();
    *root = created;
    return rc;
}

opl::RetCodeFull CIpcRoot::ObtainClient(opl::CStrW address, opl::CSimpleSmartPtrT<CIpcClient>* client)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcRoot::ObtainClient", rc);
    try {
        // Assigned to the caller only after the lock is released: the client the caller held
        // before may go with that assignment, and its destructor closes and takes the lock.
        opl::CSimpleSmartPtrT<CIpcClient> obtained;
        {
            opl::CAutoLock lock(m_ClientsLock);
            const auto found = m_mapClients.find(address);
            // TryAddRef fails once the count has reached zero, that is, while the client's
            // destructor runs; the raw pointer is then not used again. On success, Attach adopts
            // that one new reference without adding another.
            if (found != m_mapClients.end() && found->second->TryAddRef()) {
                obtained.Attach(found->second);
            } else {
                // Not filed, or filed but dying, which counts as absent.
                rc = O_S_FALSE;
                opl::CSimpleSmartPtrT<CIpcClient> created;
                // rc starts as O_S_FALSE, and the loop runs only while every factory so far has
                // declined. It stops at the first acceptance (O_S_OK) or the first failure.
                // Example: A declines, B accepts, and C is never asked.
                for (PfnCreateClient factory : m_lstClientFactories) {
                    if (!(rc.Succeeded() && rc != O_S_OK)) {
                        break;
                    }
                    rc = factory(address, &created);
                }
                // Every factory declined, or there are none: rc is still O_S_FALSE and created is
                // null.
                if (rc.Succeeded() && !created.IsValid()) {
                    rc.Set(O_E_NOT_FOUND).AddInfo("Unknown address.");
                }
                if (rc.Failed()) {
                    // The lock is released on return, and *client is left untouched.
                    return rc;
                }
                // The client now holds a counted reference to the root, which keeps the root alive
                // for as long as any filed client exists.
                created->SetConnStorage(opl::CSimpleSmartPtrT<FIpcConnStorage>(this));
                // This overwrites the entry of a dying client. When that client's destructor later
                // calls the conditional DeleteClient, it finds a different pointer and leaves its
                // successor filed.
                m_mapClients[address] = created;
                obtained = created;
            }
        }
        *client = obtained;
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CIpcRoot::DeleteClient(opl::CStrW address)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcRoot::DeleteClient", rc);
    try {
        opl::CAutoLock lock(m_ClientsLock);
        // The entry is removed whichever client it names; an absent address is a no-op.
        m_mapClients.erase(address);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CIpcRoot::DeleteClient(opl::CStrW address, const CIpcClient* client)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcRoot::DeleteClient", rc);
    try {
        opl::CAutoLock lock(m_ClientsLock);
        const auto found = m_mapClients.find(address);
        // Only pointers are compared here; nothing is dereferenced.
        if (found != m_mapClients.end() && found->second == client) {
            m_mapClients.erase(found);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CIpcRoot::DeleteServer(opl::CStrW address)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcRoot::DeleteServer", rc);
    try {
        opl::CAutoLock lock(m_ServersLock);
        m_mapServers.erase(address);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CIpcRoot::DeleteServer(opl::CStrW address, const CIpcServer* server)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcRoot::DeleteServer", rc);
    try {
        opl::CAutoLock lock(m_ServersLock);
        const auto found = m_mapServers.find(address);
        // The same identity check as for clients, so a dying server cannot remove its successor.
        if (found != m_mapServers.end() && found->second == server) {
            m_mapServers.erase(found);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

} // namespace oipc
