#pragma once
// The nine IPC messages. Fields are plain members: the sender fills them before sending,
// the receiver reads them after decoding. Each body is its fields in order, nothing between.

#include "ipc/Messages/Message.h"
#include "ipc/Serialize/MessageVariableArguments.h"
#include "ipc/Serialize/SerializationContext.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/Str.h"

namespace oipc {

class CIpcProxy;

// Body: request id (int64), object name (string).
class CMsgGetObject final : public FMessage, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CMsgGetObject() : FMessage(MsgGetObject) {}
    OPL_IMPLEMENT_REFCOUNT(CMsgGetObject)
    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;

    // The name under which the peer publishes the root object.
    opl::CStrA m_sName;
};

// Body: reply-to id (int64), object id (int64), class name (string).
class CMsgSendObject final : public FMessage, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CMsgSendObject() : FMessage(MsgSendObject) {}
    OPL_IMPLEMENT_REFCOUNT(CMsgSendObject)
    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;

    long long m_nObjectId = 0;
    opl::CStrA m_sClassName;
};

// Body: reply-to id (int64), request id (int64), target object id (int64), method name
// (string), argument block. The arguments are pushed on the message itself.
class CMsgMethodCall final : public FMessage,
                             public CMessageVariableArguments,
                             public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CMsgMethodCall() : FMessage(MsgMethodCall) {}
    OPL_IMPLEMENT_REFCOUNT(CMsgMethodCall)
    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;

    long BodySizeHint() const override;

    // The target becomes the remote object of the proxy; always succeeds.
    opl::RetCodeFull Bind(CIpcProxy* proxy);
    opl::RetCodeFull SetMethodName(const char* name);
    const char* GetMethodName() const { return m_sMethodName.Get(); }
    // Byte for byte.
    bool IsMethodName(const char* name) const;

    long long m_nTargetId = 0;
    opl::CStrA m_sMethodName;
};

// Body: reply-to id (int64), argument block (empty for a method without a result).
class CMsgReturnValue final : public FMessage,
                              public CMessageVariableArguments,
                              public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CMsgReturnValue() : FMessage(MsgReturnValue) {}
    OPL_IMPLEMENT_REFCOUNT(CMsgReturnValue)
    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;
    long BodySizeHint() const override;
};

// Body: reply-to id (int64), exception class name (string), message (string).
class CMsgException final : public FMessage, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CMsgException() : FMessage(MsgException) {}
    OPL_IMPLEMENT_REFCOUNT(CMsgException)
    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;
    long BodySizeHint() const override;

    opl::CStrA m_sClassName;
    opl::CStrA m_sMessage;
};

// Body: object id (int64), reference count (int32). Never answered; carries neither id.
class CMsgRelease final : public FMessage, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CMsgRelease() : FMessage(MsgRelease) {}
    OPL_IMPLEMENT_REFCOUNT(CMsgRelease)
    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;

    // The receiver's servant id.
    long long m_nObjectId = 0;
    // How many references the sender drops at once.
    int m_nCount = 0;
};

// Body: request id (int64), time limit in milliseconds (int64). The answering Close has 0.
class CMsgClose final : public FMessage, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CMsgClose() : FMessage(MsgClose) {}
    OPL_IMPLEMENT_REFCOUNT(CMsgClose)
    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;

    long long m_nTimeLimit = 0;
};

// Body: request id (int64), protocol version (int32).
class CMsgHandshake final : public FMessage, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    static constexpr int kProtocolVersion = 1;

    CMsgHandshake() : FMessage(MsgHandshake) {}
    OPL_IMPLEMENT_REFCOUNT(CMsgHandshake)
    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;

    int m_nVersion = 0;
};

// Body: reply-to id (int64), result (int32): 0 accepted, 1 incompatible version.
class CMsgHandshakeResponse final : public FMessage, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    CMsgHandshakeResponse() : FMessage(MsgHandshakeResponse) {}
    OPL_IMPLEMENT_REFCOUNT(CMsgHandshakeResponse)
    opl::RetCodeFull Encode(FSerializationContext* ctx) override;
    opl::RetCodeFull Decode(FSerializationContext* ctx) override;

    int m_nResult = 0;
};

} // namespace oipc
