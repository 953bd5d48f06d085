#pragma once
// The client's way to its first remote objects: asks the peer for a root object by name.

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace oipc {

class CGetObjectCall {
public:
    // Stores in *object a proxy, made through typeInfo, for the object that the peer publishes
    // under name; blocks in the session's send-and-wait. After a failure *object is unchanged.
    // The proxy table hands out an existing proxy of the id whatever its interface, so callers
    // convert the result with CastRemotableT.
    static opl::RetCodeFull Call(opl::CStrA name, opl::CSimpleSmartPtrT<FSession>& session,
                                 const CInterfaceTypeInfo& typeInfo, opl::CSimpleSmartPtrT<FRemotable>* object);
};

} // namespace oipc
