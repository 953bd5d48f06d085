#pragma once
// The servant table of one session: every local object exported to the peer, wrapped in a
// servant under an id, with the number of references the peer holds.

#include <map>

#include "ipc/Core/IpcServant.h"
#include "ipc/Core/Remotable.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"

namespace oipc {

class CInterfaceTypeInfo;
class FSession;

class CServantManager {
public:
    CServantManager();
    ~CServantManager();
    CServantManager(const CServantManager&) = delete;
    CServantManager& operator=(const CServantManager&) = delete;

    // Not counted: the session owns this table; every servant made gets a counted reference.
    void SetSession(FSession* session);

    // The servant of object, existing or new through typeInfo, for one more reference sent to
    // the peer. After Clear: O_E_NOT_OPEN.
    opl::RetCodeFull Get(const CInterfaceTypeInfo& typeInfo, FRemotable* object, SpServant* servant);
    // O_S_OK and the servant when id is listed; O_S_FALSE and servant unchanged otherwise.
    opl::RetCodeFull Find(TServantId id, SpServant& servant);
    opl::RetCodeFull Find(FRemotable* object, SpServant* servant);
    // Applies the peer's Release of count references; at 0 or below the servant leaves the
    // table. Unknown ids and counts of 0 or less change nothing. Always success.
    opl::RetCodeFull Release(TServantId id, int count);
    // Empties the table for good; the session calls it when it stops, since a stopped peer can
    // never release what it holds. The caller must hold a reference to the session: the
    // servants dropped here may hold the last other ones.
    void Clear();

private:
    opl::CMutex m_Lock; // guards everything below and the servants' peer counts
    std::map<TServantId, SpServant> m_mapById;
    std::map<FRemotable*, SpServant> m_mapByObject;
    TServantId m_nNextId = 1;
    FSession* m_pSession = nullptr;
    bool m_bClosed = false;
};

} // namespace oipc
