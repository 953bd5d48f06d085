/*
 * Runs the client side of the handshake as one request and answer. It checks the session state,
 * registers a recipient whose id becomes the request id, sends a Handshake and waits a bounded
 * time. On every path past registration it unregisters the recipient before judging the reply.
 * Failures of the send, the wait and the unregister are merged into one result.
 */
#include "ipc/Tasks/HandshakeCall.h"

#include "ipc/Core/RcHelper.h"
#include "ipc/Messages/Messages.h"
#include "ipc/Tasks/Recipient.h"

namespace oipc {

opl::RetCodeFull CHandshakeCall::Call(FSession* session)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CHandshakeCall::Call", rc);
    const FSession::ESessionState state = session->GetState();
    // An opened session needs no second handshake, and rc is still success.
    if (state == FSession::SessionOpened) {
        return rc;
    }
    if (state != FSession::SessionHandshaking) {
        rc.Set(O_E_UNEXPECTED_STATE)
            .AddInfo("Session is not in handshaking state (state %i).", static_cast<int>(state));
        return rc;
    }
    CMsgHandshake* handshake = new CMsgHandshake();
    SpMessage request(handshake);
    handshake->m_nVersion = CMsgHandshake::kProtocolVersion;

    // The session's send-and-wait, with one overall limit on the wait.
    CRecipientManager* recipients = session->GetRecipientManager();
    SpRecipient recipient;
    rc = recipients->Register(&recipient);
    if (rc.Failed()) {
        return rc;
    }
    // The recipient's id goes out as the request id, so the answer can be routed to this
    // recipient's queue.
    request->m_nRequestId = recipient->GetId();
    SpMessage reply;
    rc = session->Send(request);
    if (rc.Succeeded()) {
        rc = recipient->WaitForResponse(&reply, opl::Timeout::Fixed(kAnswerLimitMs));
        if (rc == O_E_WAIT_TIMEOUT) {
            rc.AddInfo("No answer to the handshake.");
        }
    }
    // This runs after a failed send or a timeout too, and it also tells the idle observer that a
    // waiting call ended.
    opl::RetCodeFull unregistered = recipients->Unregister(recipient->GetId());
    RcHelper::MergeRetCodes(rc, unregistered);
    if (rc.Failed()) {
        return rc;
    }
    // A missing reply is reported with type MsgNoType.
    if (!reply.IsValid() || reply->m_eMessageType != MsgHandshakeResponse) {
        rc.Set(O_E_FAILURE)
            .AddInfo("Unexpected response message type %li",
                     static_cast<long>(reply.IsValid() ? reply->m_eMessageType : MsgNoType));
        return rc;
    }
    const CMsgHandshakeResponse* response = static_cast<const CMsgHandshakeResponse*>(static_cast<FMessage*>(reply));
    if (response->m_nResult != 0) {
        rc.Set(O_E_FAILURE).AddInfo("Incompatible server IPC protocol. Error %i.", response->m_nResult);
        return rc;
    }
    return rc;
}

} // namespace oipc
