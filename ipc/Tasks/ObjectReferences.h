#pragma once
// The session's object-reference operations: how a remotable object travels as one signed
// 64-bit id (0 none, n the sender's servant n, -n the receiver's own servant n sent back) and
// how a dying proxy hands its references back. The session's EncodeObjRef, DecodeObjRef and
// ReleaseProxy return these directly; the call frames carry the session's names.

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/ProxyManager.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "ipc/Serialize/SerializationContext.h"
#include "ipc/Tasks/ReleaseCallTask.h"
#include "ipc/Tasks/Task.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class CSessionObjectReferences {
public:
    // This session's proxy goes as minus its remote id, any other object (a proxy of another
    // session included) as the positive id of its servant here, made on first export.
    static opl::RetCodeFull EncodeObjRef(FSession& session, FSerializationContext* ctx,
                                         const CInterfaceTypeInfo& typeInfo,
                                         const opl::CSimpleSmartPtrT<FRemotable>& object);
    // A negative id naming no servant here: O_E_NOT_FOUND, *object unchanged.
    static opl::RetCodeFull DecodeObjRef(FSession& session, FSerializationContext* ctx,
                                         const CInterfaceTypeInfo& typeInfo, opl::CSimpleSmartPtrT<FRemotable>* object);

    // Removes the proxy's entry and, while the session is opened, queues a CReleaseCallTask on
    // pool (anything with PushTask(SpTask) -> opl::RetCodeFull). Never sends and never waits.
    template <class TPool>
    static opl::RetCodeFull ReleaseProxy(FSession& session, TPool& pool, long long id)
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::ReleaseProxy", rc);
        int count = 0;
        rc = session.GetProxyManager()->Remove(id, &count);
        if (rc.Failed()) {
            return rc;
        }
        if (session.GetState() == FSession::SessionOpened) {
            SpTask task(new CReleaseCallTask(SpSession(&session), id, count));
            rc = pool.PushTask(task);
        }
        return rc;
    }
};

} // namespace oipc
