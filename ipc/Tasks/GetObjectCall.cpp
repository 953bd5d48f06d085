#include "ipc/Tasks/GetObjectCall.h"

#include "ipc/Core/ProxyManager.h"
#include "ipc/Messages/Messages.h"

namespace oipc {

opl::RetCodeFull CGetObjectCall::Call(opl::CStrA name, opl::CSimpleSmartPtrT<FSession>& session,
                                      const CInterfaceTypeInfo& typeInfo, opl::CSimpleSmartPtrT<FRemotable>* object)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CGetObjectCall::Call", rc);
    CMsgGetObject* request = new CMsgGetObject();
    SpMessage requestMessage(request);
    request->m_sName = name;

    SpMessage reply;
    rc = session->SendReceive(requestMessage, &reply);
    if (rc.Failed()) {
        return rc;
    }
    if (!reply.IsValid()) {
        rc.Set(O_E_NULL_POINTER).AddInfo("No answer message.");
        return rc;
    }
    if (reply->m_eMessageType == MsgException) {
        const CMsgException* exception = static_cast<const CMsgException*>(static_cast<FMessage*>(reply));
        // The info line reads the peer's UTF-8 message; a byte that is not UTF-8 keeps its value.
        rc.Set(O_E_FAILURE).AddInfo("Failed to get the object\n%s", exception->m_sMessage.Get());
        return rc;
    }
    if (reply->m_eMessageType != MsgSendObject) {
        rc.Set(O_E_FAILURE).AddInfo("Unexpected response message type %li", static_cast<long>(reply->m_eMessageType));
        return rc;
    }
    const CMsgSendObject* sent = static_cast<const CMsgSendObject*>(static_cast<FMessage*>(reply));
    // The peer exports under positive ids only; anything else would make a proxy nobody can call.
    if (sent->m_nObjectId <= 0) {
        rc.Set(O_E_FAILURE).AddInfo("Invalid object id %li", static_cast<long>(sent->m_nObjectId));
        return rc;
    }
    rc = session->GetProxyManager()->Get(sent->m_nObjectId, typeInfo, object);
    return rc;
}

} // namespace oipc
