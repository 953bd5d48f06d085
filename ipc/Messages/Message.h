#pragma once
// The root of every IPC message and the wire numbers of the nine message types.

#include <cstdint>

#include "ipc/Serialize/Serializable.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"

namespace oipc {

enum EMessageType : int32_t {
    MsgGetObject = 0,
    MsgSendObject = 1,
    MsgMethodCall = 2,
    MsgReturnValue = 3,
    MsgException = 4,
    MsgRelease = 5,
    MsgClose = 6,
    MsgHandshake = 7,
    MsgHandshakeResponse = 8,
    // Only in a message or header whose type has not been set; never names a body.
    MsgNoType = 9,
};

// No virtual destructor: a message is destroyed only by the DeleteMe of its concrete class.
class FMessage : public opl::FObject, public FSerializable {
public:
    EMessageType m_eMessageType = MsgNoType;
    // In an answer, the request id of the message answered; 0 when it answers nothing.
    long long m_nReplyToId = 0;
    // In a request whose sender waits for the answer, the id under which it waits.
    long long m_nRequestId = 0;

    // The bytes the body is expected to take, so that its frame is reserved once; 0 when
    // the body is small.
    virtual long BodySizeHint() const { return 0; }

protected:
    FMessage() = default;
    explicit FMessage(EMessageType type) : m_eMessageType(type) {}
    ~FMessage() = default;
};

typedef opl::CSimpleSmartPtrT<FMessage> SpMessage;

} // namespace oipc
