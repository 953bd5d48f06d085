/*
 * Maps each wire type number 0 to 8 to a new, empty instance of its concrete message class, which
 * the caller then decodes. The factory is static and keeps no state.
 */
#include "ipc/Messages/MessageFactory.h"

#include "ipc/Messages/Messages.h"

namespace oipc {

opl::RetCodeFull CMessageFactory::CreateMessage(EMessageType type, opl::CSimpleSmartPtrT<FMessage>* message)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMessageFactory::CreateMessage", rc);
    FMessage* created = nullptr;
    switch (type) {
    case MsgGetObject:
        created = new CMsgGetObject;
        break;
    case MsgSendObject:
        created = new CMsgSendObject;
        break;
    case MsgMethodCall:
        created = new CMsgMethodCall;
        break;
    case MsgReturnValue:
        created = new CMsgReturnValue;
        break;
    case MsgException:
        created = new CMsgException;
        break;
    case MsgRelease:
        created = new CMsgRelease;
        break;
    case MsgClose:
        created = new CMsgClose;
        break;
    case MsgHandshake:
        created = new CMsgHandshake;
        break;
    case MsgHandshakeResponse:
        created = new CMsgHandshakeResponse;
        break;
    // MsgNoType and any other number read from the wire end up here, where nothing is allocated
    // and *message stays as it was.
    default:
        rc.Set(O_E_FAILURE).AddInfoW(L"Unknown message type");
        return rc;
    }
    *message = created;
    return rc;
}

} // namespace oipc
