/*
 * Implements the non-template steps of CProxyCall and the empty servant reply. The constructor
 * binds a new method call to the proxy and names it. Exchange sends that call on the session taken
 * at construction, keeps every failure in m_rc, and accepts only a return-value or exception
 * reply. Reply and ExceptionReply downcast the stored reply for the header's Finish templates.
 */
#include "ipc/IpcInternal/StubSupport.h"

namespace oipc {

CProxyCall::CProxyCall(CIpcProxy* proxy, const char* wireName) : m_spSession(proxy->GetSession())
{
    try {
        m_spCall = new CMsgMethodCall();
        m_rc = m_spCall->Bind(proxy);
        if (m_rc.Succeeded()) {
            m_rc = m_spCall->SetMethodName(wireName);
        }
    }
    OPL_CATCH_TO_RETCODE(m_rc)
}

CProxyCall::~CProxyCall() = default;

EMessageType CProxyCall::Exchange()
{
    // A failure from construction stays the reported one; only an otherwise clean call gets the
    // missing-session error.
    if (m_rc.Succeeded() && !m_spSession.IsValid()) {
        m_rc.Set(O_E_NULL_POINTER).AddInfo("The proxy has no session.");
    }
    if (m_rc.Succeeded()) {
        try {
            m_rc = m_spSession->SendReceive(SpMessage(static_cast<CMsgMethodCall*>(m_spCall)), &m_spReply);
        }
        OPL_CATCH_TO_RETCODE(m_rc)
    }
    if (m_rc.Failed()) {
        MarkIfUnanswered();
        return MsgNoType;
    }
    if (!m_spReply.IsValid()) {
        m_rc.Set(O_E_NULL_POINTER).AddInfo("The session gave no reply.");
        return MsgNoType;
    }
    // The type field and the class agree for every message the factory makes; the cast
    // keeps a message that was built otherwise from being misread.
    const EMessageType type = m_spReply->m_eMessageType;
    FMessage* reply = m_spReply;
    if (type == MsgReturnValue && dynamic_cast<CMsgReturnValue*>(reply) != nullptr) {
        return type;
    }
    if (type == MsgException && dynamic_cast<CMsgException*>(reply) != nullptr) {
        return type;
    }
    m_rc.Set(O_E_FAILURE).AddInfo("Unexpected response message type %li", static_cast<long>(type));
    return MsgNoType;
}

void CProxyCall::MarkIfUnanswered()
{
    // A missing session counts as not open, so the call is marked repeatable.
    if (!m_spSession.IsValid() || m_spSession->GetState() != FSession::SessionOpened) {
        m_rc.MarkUnanswered();
    }
}

CMsgReturnValue* CProxyCall::Reply() const
{
    return dynamic_cast<CMsgReturnValue*>(static_cast<FMessage*>(m_spReply));
}

const CMsgException& CProxyCall::ExceptionReply() const
{
    // Relied on only after Exchange returned MsgException, whose cast it already checked.
    return *dynamic_cast<CMsgException*>(static_cast<FMessage*>(m_spReply));
}

opl::RetCodeFull ReplyVoid(SpMessage* reply)
{
    *reply = new CMsgReturnValue();
    return opl::RetCodeFull();
}

} // namespace oipc
