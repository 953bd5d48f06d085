/*
 * Turns a remotable object into one signed 64-bit value for the wire, and back again. Encoding
 * asks the proxy table first. An object that is not this session's proxy is looked up, or made, in
 * the servant table. Decoding passes positive values to the proxy table and negated negative
 * values to a servant lookup.
 */
#include "ipc/Tasks/ObjectReferences.h"

#include <cstdint>

#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Core/ServantManager.h"
#include "ipc/Serialize/SerializationHelper.h"

namespace oipc {

opl::RetCodeFull CSessionObjectReferences::EncodeObjRef(FSession& session, FSerializationContext* ctx,
                                                        const CInterfaceTypeInfo& typeInfo,
                                                        const opl::CSimpleSmartPtrT<FRemotable>& object)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::EncodeObjRef", rc);
    long long value = 0;
    FRemotable* remotable = object;
    // A null object is written as 0, which DecodeObjRef turns back into a released pointer.
    if (remotable != nullptr) {
        // The proxy table's lock is released before the servant table's is taken.
        const opl::RetCodeFull isProxy = session.GetProxyManager()->IsProxy(remotable);
        // O_S_OK means a proxy of this session and O_S_FALSE anything else. Any other code is
        // returned as the failure.
        if (isProxy == O_S_OK) {
            const CIpcProxy* proxy = typeInfo.InterfaceToProxy(remotable);
            if (proxy == nullptr) {
                rc.Set(O_E_UNEXPECTED_STATE).AddInfo("Type info %s gives no proxy base.", typeInfo.GetClassName());
                return rc;
            }
            // Remote ids are positive (the peer's servant ids), so the negation cannot overflow.
            value = -proxy->GetRemoteId();
        } else if (isProxy == O_S_FALSE) {
            SpServant servant;
            rc = session.GetServantManager()->Get(typeInfo, remotable, &servant);
            if (rc.Failed()) {
                return rc;
            }
            value = servant->GetId();
        } else {
            rc = isProxy;
            return rc;
        }
    }
    rc = CSerializationHelper::Encode<long long>(ctx, value);
    return rc;
}

opl::RetCodeFull CSessionObjectReferences::DecodeObjRef(FSession& session, FSerializationContext* ctx,
                                                        const CInterfaceTypeInfo& typeInfo,
                                                        opl::CSimpleSmartPtrT<FRemotable>* object)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSessionImpl::DecodeObjRef", rc);
    long long value = 0;
    rc = CSerializationHelper::Decode<long long>(ctx, &value);
    if (rc.Failed()) {
        return rc;
    }
    // 0 clears *object and succeeds.
    if (value == 0) {
        object->Release();
        return rc;
    }
    // A positive value is the sender's own servant, so this side needs a proxy for it.
    if (value > 0) {
        rc = session.GetProxyManager()->Get(value, typeInfo, object);
        return rc;
    }
    // Negated in unsigned arithmetic: the most negative value has no positive counterpart and
    // names no servant.
    const unsigned long long servantId = 0ULL - static_cast<unsigned long long>(value);
    SpServant servant;
    if (servantId <= static_cast<unsigned long long>(INT64_MAX)) {
        rc = session.GetServantManager()->Find(static_cast<TServantId>(servantId), servant);
        if (rc.Failed()) {
            return rc;
        }
    } else {
        rc.Set(O_S_FALSE);
    }
    // Find's O_S_FALSE and the out-of-range id meet here, and both become O_E_NOT_FOUND.
    if (rc == O_S_FALSE) {
        rc.Set(O_E_NOT_FOUND).AddInfo("Servant with ID %llu not found.", servantId);
        return rc;
    }
    *object = servant->GetWrappedObject();
    return rc;
}

} // namespace oipc
