#pragma once
// Messages as the tests make them, and the peer's side of the handshake.

#include "ipc/Messages/Message.h"
#include "ipc/Messages/Messages.h"
#include "ipc/testing/ScriptedPeer.h"
#include "opl/types/SmartPtr.h"

namespace transport_test {

template <class T>
opl::CSimpleSmartPtrT<oipc::FMessage> NewMessage(T** typed = nullptr)
{
    T* created = new T();
    if (typed != nullptr) {
        *typed = created;
    }
    return opl::CSimpleSmartPtrT<oipc::FMessage>(created);
}

// Answers a handshake of this side with result; any other message is left alone.
inline void AnswerHandshake(CScriptedPeer& peer, const oipc::SpMessage& message, int result = 0)
{
    if (message->m_eMessageType == oipc::MsgHandshake) {
        oipc::CMsgHandshakeResponse* response = nullptr;
        oipc::SpMessage held = NewMessage(&response);
        response->m_nReplyToId = message->m_nRequestId;
        response->m_nResult = result;
        peer.Send(held);
    }
}

} // namespace transport_test
