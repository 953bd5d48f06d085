#include "ipc/Tasks/ServerTasks.h"

#include "ipc/Core/IpcServant.h"
#include "ipc/Core/NamedObjectsManager.h"
#include "ipc/Core/ServantManager.h"
#include "ipc/Messages/Messages.h"

namespace oipc {

namespace {

opl::RetCodeFull CheckType(const SpMessage& message, EMessageType expected)
{
    opl::RetCodeFull rc;
    if (!message.IsValid()) {
        rc.Set(O_E_NULL_POINTER).AddInfo("Task has no message.");
    } else if (message->m_eMessageType != expected) {
        rc.Set(O_E_FAILURE).AddInfo("Unexpected message type: %i.", static_cast<int>(message->m_eMessageType));
    }
    return rc;
}

// The peer's request failed here: it learns so from an Exception carrying the dump. The
// failure stays the task's result; a failed answer adds nothing to it. True when the Exception
// went out.
bool AnswerFailure(FSession* session, long long requestId, const opl::RetCodeFull& failure)
{
    SpMessage reply;
    opl::RetCodeFull built = CIpcServant::CreateAndBuildExceptionMessageByRc(failure, &reply);
    if (built.Succeeded() && reply.IsValid()) {
        reply->m_nReplyToId = requestId;
        return session->SendAnswer(reply).Succeeded();
    }
    return false;
}

} // namespace

opl::RetCodeFull CSendObjectTask::Execute()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSendObjectTask::Execute", rc);
    rc = CheckType(m_spMessage, MsgGetObject);
    if (rc.Failed()) {
        return rc;
    }
    CMsgGetObject* request = static_cast<CMsgGetObject*>(static_cast<FMessage*>(m_spMessage));
    CNamedObjectsManager* namedObjects = m_spSession->GetNamedObjectManager();
    SpServant servant;
    opl::CStrA className;
    if (namedObjects == nullptr) {
        rc.Set(O_E_NOT_FOUND)
            .AddInfo("Servant with name \"%s\" not registered.",
                     request->m_sName.IsEmpty() ? "" : request->m_sName.Get());
    } else {
        rc = namedObjects->GetServant(request->m_sName, m_spSession->GetServantManager(), &servant, className);
    }
    if (rc.Failed()) {
        AnswerFailure(m_spSession, request->m_nRequestId, rc);
        return rc;
    }
    CMsgSendObject* answer = new CMsgSendObject();
    SpMessage held(answer);
    answer->m_nReplyToId = request->m_nRequestId;
    answer->m_nObjectId = servant->GetId();
    answer->m_sClassName = className;
    rc = m_spSession->SendAnswer(held);
    return rc;
}

opl::RetCodeFull CMethodCallTask::Execute()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMethodCallTask::Execute", rc);
    rc = CheckType(m_spMessage, MsgMethodCall);
    if (rc.Failed()) {
        return rc;
    }
    CMsgMethodCall* call = static_cast<CMsgMethodCall*>(static_cast<FMessage*>(m_spMessage));
    SpServant servant;
    rc = m_spSession->GetServantManager()->Find(call->m_nTargetId, servant);
    if (rc == O_S_FALSE) {
        rc.Set(O_E_NOT_FOUND).AddInfo("Servant with ID %li not found.", static_cast<long>(call->m_nTargetId));
    }
    SpMessage reply;
    if (rc.Succeeded()) {
        // A throwing servant must not leave the peer's caller waiting for ever.
        try {
            rc = servant->Invoke(call, &reply);
        }
        OPL_CATCH_TO_RETCODE(rc)
    }
    if (rc.Succeeded() && !reply.IsValid()) {
        rc.Set(O_E_NULL_POINTER).AddInfo("The servant gave no reply.");
    }
    if (rc.Failed()) {
        AnswerFailure(m_spSession, call->m_nRequestId, rc);
        return rc;
    }
    reply->m_nReplyToId = call->m_nRequestId;
    rc = m_spSession->SendAnswer(reply);
    if (rc.Failed() && AnswerFailure(m_spSession, call->m_nRequestId, rc)) {
        // An answer refused as it stands (too long) leaves the connection open: the peer's
        // caller would wait for it for ever. Once the Exception in its place went out, the
        // request is answered and the task has done its work. Over a failed connection that
        // fails at once too.
        rc.Resume();
    }
    return rc;
}

opl::RetCodeFull CReleaseTask::Execute()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CReleaseTask::Execute", rc);
    rc = CheckType(m_spMessage, MsgRelease);
    if (rc.Failed()) {
        return rc;
    }
    CMsgRelease* release = static_cast<CMsgRelease*>(static_cast<FMessage*>(m_spMessage));
    rc = m_spSession->GetServantManager()->Release(release->m_nObjectId, release->m_nCount);
    return rc;
}

opl::RetCodeFull CHandshakeTask::Execute()
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CHandshakeTask::Execute", rc);
    rc = CheckType(m_spMessage, MsgHandshake);
    if (rc.Failed()) {
        return rc;
    }
    CMsgHandshake* handshake = static_cast<CMsgHandshake*>(static_cast<FMessage*>(m_spMessage));
    CMsgHandshakeResponse* response = new CMsgHandshakeResponse();
    SpMessage held(response);
    if (handshake->m_nVersion == CMsgHandshake::kProtocolVersion) {
        response->m_nResult = 0;
        // Opened before the answer leaves, so that the answer and all that follows pass.
        m_spSession->HandshakeAccepted();
    } else {
        response->m_nResult = 1;
    }
    response->m_nReplyToId = handshake->m_nRequestId;
    rc = m_spSession->Send(held);
    return rc;
}

} // namespace oipc
