/*
 * Answers the peer's requests for named root objects and registers those objects, keeping them in
 * a name-keyed map under a mutex. A lookup finds the entry by name and asks the session's servant
 * table for the servant that exports the object. That call runs while this table's lock is still
 * held.
 */
#include "ipc/Core/NamedObjectsManager.h"

#include <cstring>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/ServantManager.h"
#include "opl/system/ipc/AutoLock.h"

namespace oipc {

opl::RetCodeFull CNamedObjectsManager::CNamedObject::GetServant(CServantManager* servants, SpServant* servant,
                                                                opl::CStrA& className)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CNamedObject::GetServant", rc);
    try {
        // The servant table either finds the servant already made for this object or creates one.
        // Either way the peer is counted as holding one more reference. className is filled only
        // on success, so a failure leaves the caller's string as it was.
        rc = servants->Get(*m_pTypeInfo, m_pObject, servant);
        if (rc.Succeeded()) {
            className = m_pTypeInfo->GetClassName();
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

CNamedObjectsManager::CNamedObjectsManager() = default;
CNamedObjectsManager::~CNamedObjectsManager() = default;

opl::RetCodeFull CNamedObjectsManager::GetServant(opl::CStrA name, CServantManager* servants, SpServant* servant,
                                                  opl::CStrA& className)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CNamedObjectsManager::GetServant", rc);
    try {
        // The name comes from the peer and may hold a NUL, where the table's order would end
        // it: cut there it could name a registered object.
        if (std::memchr(name.Get(), '\0', name.Length()) != nullptr) {
            rc.Set(O_E_NOT_FOUND).AddInfo("The servant name holds a NUL character.");
            return rc;
        }
        // The lock is taken only after the NUL check, so a refused name never waits on the table.
        opl::CAutoLock lock(m_Lock);
        const auto found = m_mapObjects.find(name);
        if (found == m_mapObjects.end()) {
            rc.Set(O_E_NOT_FOUND).AddInfo("Servant with name \"%s\" not registered.", name.Get());
            return rc;
        }
        // This call runs with m_Lock still held, because the entry's pointers are only read under
        // it. The servant table's own lock is therefore always taken inside this one.
        rc = found->second.GetServant(servants, servant, className);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CNamedObjectsManager::AddObject(opl::CStrA name, FRemotable* object,
                                                 const CInterfaceTypeInfo* typeInfo)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CNamedObjectsManager::AddObject", rc);
    try {
        // Both pointers are checked before the lock is taken, so a null argument leaves the table
        // untouched.
        if (object == nullptr || typeInfo == nullptr) {
            rc.Set(O_E_NULL_POINTER).AddInfo("No object or no type info for \"%s\".", name.Get());
            return rc;
        }
        opl::CAutoLock lock(m_Lock);
        // emplace keeps an existing entry of the same name. The first registration therefore
        // stays, and the new object is not listed.
        if (!m_mapObjects.emplace(name, CNamedObject(object, typeInfo)).second) {
            rc.Set(O_E_NAME_EXISTS).AddInfo("Servant with name \"%s\" already registered.", name.Get());
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

} // namespace oipc
