#pragma once
// What client and server contexts share: the endpoint address, the table of named objects that
// the context's sessions serve, and the counted link back to the root that filed the context.

#include "ipc/Core/IpcConnStorage.h"
#include "ipc/Core/NamedObjectsManager.h"
#include "ipc/Core/Session.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace oipc {

class CIpcContext : public FSessionHolder {
public:
    explicit CIpcContext(opl::CStrW address);
    CIpcContext(const CIpcContext&) = delete;
    CIpcContext& operator=(const CIpcContext&) = delete;

    // Set by the root while it files the context, before the context is handed out.
    void SetConnStorage(opl::CSimpleSmartPtrT<FIpcConnStorage> storage);

    const opl::CStrW& GetAddress() const { return m_sAddress; }
    CNamedObjectsManager& GetNamedObjects() { return m_NamedObjects; }

protected:
    ~CIpcContext();

    CNamedObjectsManager m_NamedObjects;
    opl::CSimpleSmartPtrT<FIpcConnStorage> m_pConnStorage;
    const opl::CStrW m_sAddress;
};

} // namespace oipc
