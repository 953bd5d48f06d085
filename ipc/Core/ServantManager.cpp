/*
 * Exports local objects to the peer as servants, each entered in two maps: one keyed by id and one
 * keyed by the wrapped object. Get reuses a listed servant or creates one under the next id. Each
 * Get adds one to the servant's peer count, and Release subtracts the peer's count, dropping the
 * servant at 0 or below. Get and Release call Find while already holding m_Lock, so the mutex must
 * let the same thread take it again. Clear closes the table for good.
 */
#include "ipc/Core/ServantManager.h"

#include <climits>
#include <utility>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/Session.h"
#include "opl/system/ipc/AutoLock.h"

namespace oipc {

CServantManager::CServantManager() = default;
CServantManager::~CServantManager() = default;

void CServantManager::SetSession(FSession* session)
{
    m_pSession = session;
}

opl::RetCodeFull CServantManager::Get(const CInterfaceTypeInfo& typeInfo, FRemotable* object, SpServant* servant)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CServantManager::Get", rc);
    try {
        opl::CAutoLock lock(m_Lock);
        if (m_bClosed) {
            rc.Set(O_E_NOT_OPEN).AddInfo("Servant table is closed.");
            return rc;
        }
        rc = Find(object, servant);
        // O_S_OK means the object is already exported, so only the peer count grows. O_S_FALSE
        // falls through to creating a servant.
        if (rc == O_S_OK) {
            (*servant)->m_nPeerRefCount += 1;
            return rc;
        }
        if (rc.Failed()) {
            return rc;
        }
        // This turns the O_S_FALSE left by Find into success, so the newly created servant is
        // returned with O_S_OK.
        rc.Set(O_S_OK);

        SpServant created;
        // m_nNextId is only advanced once both maps have taken the servant. A failed creation
        // therefore leaves that id free for the next call.
        rc = typeInfo.CreateServant(m_nNextId, SpSession(m_pSession), object, &created);
        if (rc.Failed()) {
            return rc;
        }
        // Both insertions are made before anything is committed, so a failure lists nothing.
        auto byObject = m_mapByObject.emplace(object, created);
        // The object insertion cannot meet an existing entry, because Find just saw none under the
        // same lock.
        auto byId = m_mapById.emplace(m_nNextId, created);
        if (!byId.second) {
            m_mapByObject.erase(byObject.first);
            rc.Set(O_E_UNEXPECTED_STATE).AddInfo("Servant with ID %li already exists.", static_cast<long>(m_nNextId));
            return rc;
        }
        // Ids only grow, starting at 1. An id whose servant was released is not handed out again.
        m_nNextId += 1;
        *servant = created;
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CServantManager::Find(TServantId id, SpServant& servant)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(
        "CServantManager::Find [opl::RetCode(CServantManager::*PFN)(TServantId, SpServant&)]", rc);
    try {
        opl::CAutoLock lock(m_Lock);
        rc.Set(O_S_FALSE);
        const auto found = m_mapById.find(id);
        if (found != m_mapById.end()) {
            servant = found->second;
            rc.Set(O_S_OK);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CServantManager::Find(FRemotable* object, SpServant* servant)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(
        "CServantManager::Find [opl::RetCode(CServantManager::*PFN)(FRemotable*, SpServant*)]", rc);
    try {
        opl::CAutoLock lock(m_Lock);
        rc.Set(O_S_FALSE);
        const auto found = m_mapByObject.find(object);
        if (found != m_mapByObject.end()) {
            *servant = found->second;
            rc.Set(O_S_OK);
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CServantManager::Release(TServantId id, int count)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CServantManager::Release", rc);
    // A count from the wire that is not positive would pin the servant or overflow its count.
    if (count <= 0) {
        return rc;
    }
    SpServant dropped; // released after the lock, so the servant's destruction runs unlocked
    try {
        opl::CAutoLock lock(m_Lock);
        SpServant servant;
        rc = Find(id, servant);
        // An id that is not listed, such as one already released, is not an error for the peer.
        if (rc != O_S_OK) {
            rc.Set(O_S_OK);
            return rc;
        }
        // In 64 bits, so that a large count cannot overflow the peer count.
        const long long remaining = static_cast<long long>(servant->m_nPeerRefCount) - count;
        // Example: a peer count of 3 and a Release of 5 give a remaining of -2. The stored count
        // becomes -2 and the servant leaves both maps.
        servant->m_nPeerRefCount = remaining < INT_MIN ? INT_MIN : static_cast<int>(remaining);
        if (remaining < 1) {
            m_mapByObject.erase(servant->GetWrappedObject());
            m_mapById.erase(id);
            // The local servant is declared after the lock, so it is destroyed while the lock is
            // still held. dropped lives outside the try block and keeps the last reference until
            // after the unlock.
            dropped <<= servant;
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

void CServantManager::Clear()
{
    std::map<TServantId, SpServant> byId;
    std::map<FRemotable*, SpServant> byObject;
    {
        opl::CAutoLock lock(m_Lock);
        // Once the table is closed, every later Get fails. Find and Release then see only the
        // empty maps.
        m_bClosed = true;
        // The servants are swapped out into locals, which are destroyed when Clear returns, after
        // the lock scope has closed.
        byId.swap(m_mapById);
        byObject.swap(m_mapByObject);
    }
    // The servants go here, outside the lock: their objects' destructors may call anything.
}

} // namespace oipc
