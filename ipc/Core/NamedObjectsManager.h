#pragma once
// The named root objects of one client or server context, through which the peer's GetObject
// requests are answered.

#include <map>

#include "ipc/Core/IpcServant.h"
#include "ipc/Core/Remotable.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/types/Str.h"

namespace oipc {

class CInterfaceTypeInfo;
class CServantManager;

class CNamedObjectsManager {
public:
    // One named object; owns neither the object nor the type info.
    class CNamedObject {
    public:
        CNamedObject(FRemotable* object, const CInterfaceTypeInfo* typeInfo) : m_pObject(object), m_pTypeInfo(typeInfo)
        {
        }

        // Exports the object through servants; on success className is the type info's class name.
        opl::RetCodeFull GetServant(CServantManager* servants, SpServant* servant, opl::CStrA& className);

    private:
        FRemotable* m_pObject;
        const CInterfaceTypeInfo* m_pTypeInfo;
    };

    CNamedObjectsManager();
    ~CNamedObjectsManager();
    CNamedObjectsManager(const CNamedObjectsManager&) = delete;
    CNamedObjectsManager& operator=(const CNamedObjectsManager&) = delete;

    // A name that is not listed: O_E_NOT_FOUND, "Servant with name \"%s\" not registered.".
    // Lock order: this table's lock, then the servant table's.
    opl::RetCodeFull GetServant(opl::CStrA name, CServantManager* servants, SpServant* servant, opl::CStrA& className);

    // Publishes object, as the interface of typeInfo, under name. The table holds neither: the
    // caller keeps both alive while the context lives. A name already listed: O_E_NAME_EXISTS.
    opl::RetCodeFull AddObject(opl::CStrA name, FRemotable* object, const CInterfaceTypeInfo* typeInfo);

private:
    opl::CMutex m_Lock; // guards the map
    std::map<opl::CStrA, CNamedObject> m_mapObjects;
};

} // namespace oipc
