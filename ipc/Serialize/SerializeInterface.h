#pragma once
// Encoder of one remote reference: the session writes and reads it as an int64 object id.

#include <atomic>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/InterfaceTypeInfoRegister.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "ipc/Serialize/Serializable.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

template <typename I>
class CSerializeInterfaceT final : public FSerializable {
public:
    // Throws the registry's failure (O_E_BAD_TYPEID) when I has no type info.
    CSerializeInterfaceT(const SpSession& session, opl::CSimpleSmartPtrT<I>* target)
        : m_spSession(session), m_pTarget(target), m_pTypeInfo(LookUpTypeInfo())
    {
    }

    opl::RetCodeFull Encode(FSerializationContext* ctx) override
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeInterfaceT::Encode", rc);
        I* typed = *m_pTarget;
        opl::CSimpleSmartPtrT<FRemotable> object(static_cast<FRemotable*>(typed));
        rc = m_spSession->EncodeObjRef(ctx, *m_pTypeInfo, object);
        return rc;
    }

    // The target is set in every case: to the object, or to null when the reference is
    // null, cannot be read or names an object that is not an I (O_E_BAD_CAST).
    opl::RetCodeFull Decode(FSerializationContext* ctx) override
    {
        opl::RetCodeFull rc;
        opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeInterfaceT::Decode", rc);
        opl::CSimpleSmartPtrT<FRemotable> object;
        rc = m_spSession->DecodeObjRef(ctx, *m_pTypeInfo, &object);
        if (rc.Failed()) {
            m_pTarget->Release();
            return rc;
        }
        // The peer chooses the id, so the object it names is checked against I.
        rc = CastRemotableT<I>(object, m_pTarget);
        return rc;
    }

private:
    // Registry entries are never removed, so the first successful lookup holds for good.
    static const CInterfaceTypeInfo* LookUpTypeInfo()
    {
        static std::atomic<const CInterfaceTypeInfo*> cached{nullptr};
        const CInterfaceTypeInfo* typeInfo = cached.load(std::memory_order_acquire);
        if (typeInfo == nullptr) {
            opl::RetCodeFull rc = CInterfaceTypeInfoRegister::GetSingleton().GetTypeInfo(I::GetClassName(), &typeInfo);
            rc.ThrowIfFailed();
            cached.store(typeInfo, std::memory_order_release);
        }
        return typeInfo;
    }

    SpSession m_spSession;
    // Not owned: the caller's smart pointer, which outlives this short-lived encoder.
    opl::CSimpleSmartPtrT<I>* m_pTarget;
    const CInterfaceTypeInfo* m_pTypeInfo;
};

} // namespace oipc
