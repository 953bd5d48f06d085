#pragma once
// Base of every remotable interface: what crosses a connection by reference.

#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

class FRemotable : public opl::FObject {
protected:
    FRemotable() = default;
    ~FRemotable() = default;
};

// The holder type of an interface, as the generated code and the client's lookups spell it.
template <class T>
struct SpT {
    typedef opl::CSimpleSmartPtrT<T> Type;
};

// Converts an object that the peer named to the interface T that the caller expects. The peer
// chooses the ids, so the object may be of another interface: then the result is O_E_BAD_CAST
// and the target is emptied, never a blind downcast. A null object gives a null target.
template <class T>
opl::RetCodeFull CastRemotableT(const opl::CSimpleSmartPtrT<FRemotable>& object, opl::CSimpleSmartPtrT<T>* target)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CastRemotableT", rc);
    FRemotable* remotable = object;
    if (!object.IsValid()) {
        target->Release();
        return rc;
    }
    T* typed = dynamic_cast<T*>(remotable);
    if (typed == nullptr) {
        target->Release();
        rc.Set(O_E_BAD_CAST).AddInfo("The object is not a %s.", T::GetClassName());
        return rc;
    }
    *target = typed;
    return rc;
}

} // namespace oipc
