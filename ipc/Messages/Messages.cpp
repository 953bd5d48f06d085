/*
 * Turns each of the nine message types into its body bytes and back by calling
 * CSerializationHelper once per field, in a fixed order. Every Decode must read the fields in
 * exactly the order its Encode writes them, or later fields land in the wrong members. Each method
 * chains its calls on rc.Succeeded(), so the first failing field stops the rest and its code is
 * returned. The CErrorPolicyStackFuncNamesOnly frame adds a "Where: <class>::Encode" or "::Decode"
 * line to the failure's info. Bodies for method calls and return values end with the argument
 * block from CMessageVariableArguments, and their BodySizeHint mirrors the encoded layout.
 */
#include "ipc/Messages/Messages.h"

#include <cstring>

#include "ipc/Core/IpcProxy.h"
#include "ipc/Serialize/SerializationHelper.h"

namespace oipc {

namespace {

// Short alias for the static helper used by every Encode and Decode below.
typedef CSerializationHelper Helper;

} // namespace

// The request id comes from FMessage; the reply-to id is not written, so a receiver decodes it as
// 0.
opl::RetCodeFull CMsgGetObject::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgGetObject::Encode", rc);
    // The explicit template argument fixes the wire width at 8 bytes, whatever the member's
    // declared type.
    rc = Helper::Encode<long long>(ctx, m_nRequestId);
    if (rc.Succeeded()) {
        rc = Helper::Encode(ctx, m_sName);
    }
    return rc;
}

// If the name fails to decode, m_nRequestId already holds the new value while m_sName keeps its
// old one.
opl::RetCodeFull CMsgGetObject::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgGetObject::Decode", rc);
    rc = Helper::Decode<long long>(ctx, &m_nRequestId);
    if (rc.Succeeded()) {
        rc = Helper::Decode(ctx, &m_sName);
    }
    return rc;
}

// Written as an answer: only the reply-to id goes out, so m_nRequestId reads as 0 on the receiving
// side.
opl::RetCodeFull CMsgSendObject::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgSendObject::Encode", rc);
    rc = Helper::Encode<long long>(ctx, m_nReplyToId);
    if (rc.Succeeded()) {
        rc = Helper::Encode<long long>(ctx, m_nObjectId);
    }
    if (rc.Succeeded()) {
        rc = Helper::Encode(ctx, m_sClassName);
    }
    return rc;
}

opl::RetCodeFull CMsgSendObject::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgSendObject::Decode", rc);
    rc = Helper::Decode<long long>(ctx, &m_nReplyToId);
    if (rc.Succeeded()) {
        rc = Helper::Decode<long long>(ctx, &m_nObjectId);
    }
    if (rc.Succeeded()) {
        rc = Helper::Decode(ctx, &m_sClassName);
    }
    return rc;
}

// The argument block has to be last, because it carries its own length prefix and runs to the end
// of the body.
opl::RetCodeFull CMsgMethodCall::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgMethodCall::Encode", rc);
    rc = Helper::Encode<long long>(ctx, m_nReplyToId);
    if (rc.Succeeded()) {
        rc = Helper::Encode<long long>(ctx, m_nRequestId);
    }
    if (rc.Succeeded()) {
        rc = Helper::Encode<long long>(ctx, m_nTargetId);
    }
    if (rc.Succeeded()) {
        rc = Helper::Encode(ctx, m_sMethodName);
    }
    if (rc.Succeeded()) {
        rc = EncodeVarArg(ctx);
    }
    return rc;
}

// Reads the three ids, then the name, then the argument block, in the order Encode wrote them.
opl::RetCodeFull CMsgMethodCall::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgMethodCall::Decode", rc);
    rc = Helper::Decode<long long>(ctx, &m_nReplyToId);
    if (rc.Succeeded()) {
        rc = Helper::Decode<long long>(ctx, &m_nRequestId);
    }
    if (rc.Succeeded()) {
        rc = Helper::Decode<long long>(ctx, &m_nTargetId);
    }
    if (rc.Succeeded()) {
        rc = Helper::Decode(ctx, &m_sMethodName);
    }
    if (rc.Succeeded()) {
        rc = DecodeVarArg(ctx);
    }
    return rc;
}

// Three int64 ids (24), the 4-byte name length prefix, the name bytes, the 4-byte block length
// prefix, then the block data. For example, a 16-byte name with a 28-byte block gives 24 + 4 + 16
// + 4 + 28 = 76.
long CMsgMethodCall::BodySizeHint() const
{
    return 3 * 8 + 4 + static_cast<long>(m_sMethodName.Length()) + 4 + GetDataSize();
}

// proxy is dereferenced without a check, so it must not be null; rc is never set, so the call
// reports success.
opl::RetCodeFull CMsgMethodCall::Bind(CIpcProxy* proxy)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgMethodCall::Bind", rc);
    m_nTargetId = proxy->GetRemoteId();
    return rc;
}

// Any exception thrown by the string assignment is caught by OPL_CATCH_TO_RETCODE and returned in
// rc instead of escaping.
opl::RetCodeFull CMsgMethodCall::SetMethodName(const char* name)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgMethodCall::SetMethodName", rc);
    try {
        m_sMethodName = name;
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

bool CMsgMethodCall::IsMethodName(const char* name) const
{
    // A name from the wire may hold a NUL byte, so the lengths are compared first.
    if (name == nullptr) {
        return false;
    }
    // strlen stops at the first NUL in the argument, so a name with an embedded NUL can only match
    // a stored name of equal length.
    size_t length = std::strlen(name);
    // The comparison is case-sensitive, and a prefix does not match, because the lengths must be
    // equal.
    return m_sMethodName.Length() == length && std::memcmp(m_sMethodName.Get(), name, length) == 0;
}

// Reply-to id only; a method without a result still writes the block's length prefix, as 0.
opl::RetCodeFull CMsgReturnValue::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgReturnValue::Encode", rc);
    rc = Helper::Encode<long long>(ctx, m_nReplyToId);
    if (rc.Succeeded()) {
        rc = EncodeVarArg(ctx);
    }
    return rc;
}

opl::RetCodeFull CMsgReturnValue::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgReturnValue::Decode", rc);
    rc = Helper::Decode<long long>(ctx, &m_nReplyToId);
    if (rc.Succeeded()) {
        rc = DecodeVarArg(ctx);
    }
    return rc;
}

// 8 bytes of reply-to id plus the 4-byte block length plus the block data, so a result-less reply
// is 12.
long CMsgReturnValue::BodySizeHint() const
{
    return 8 + 4 + GetDataSize();
}

// For example, a 12-byte class name and a 4-byte message give 8 + 4 + 12 + 4 + 4 = 32.
long CMsgException::BodySizeHint() const
{
    return 8 + 4 + static_cast<long>(m_sClassName.Length()) + 4 + static_cast<long>(m_sMessage.Length());
}

opl::RetCodeFull CMsgException::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgException::Encode", rc);
    rc = Helper::Encode<long long>(ctx, m_nReplyToId);
    if (rc.Succeeded()) {
        rc = Helper::Encode(ctx, m_sClassName);
    }
    if (rc.Succeeded()) {
        rc = Helper::Encode(ctx, m_sMessage);
    }
    return rc;
}

opl::RetCodeFull CMsgException::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgException::Decode", rc);
    rc = Helper::Decode<long long>(ctx, &m_nReplyToId);
    if (rc.Succeeded()) {
        rc = Helper::Decode(ctx, &m_sClassName);
    }
    if (rc.Succeeded()) {
        rc = Helper::Decode(ctx, &m_sMessage);
    }
    return rc;
}

// Carries no request or reply-to id, because no answer is expected; the count goes out as an
// int32.
opl::RetCodeFull CMsgRelease::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgRelease::Encode", rc);
    rc = Helper::Encode<long long>(ctx, m_nObjectId);
    if (rc.Succeeded()) {
        rc = Helper::Encode<int>(ctx, m_nCount);
    }
    return rc;
}

opl::RetCodeFull CMsgRelease::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgRelease::Decode", rc);
    rc = Helper::Decode<long long>(ctx, &m_nObjectId);
    if (rc.Succeeded()) {
        rc = Helper::Decode<int>(ctx, &m_nCount);
    }
    return rc;
}

// The request id, then the time limit as an int64; the reply-to id is not written.
opl::RetCodeFull CMsgClose::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgClose::Encode", rc);
    rc = Helper::Encode<long long>(ctx, m_nRequestId);
    if (rc.Succeeded()) {
        rc = Helper::Encode<long long>(ctx, m_nTimeLimit);
    }
    return rc;
}

opl::RetCodeFull CMsgClose::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgClose::Decode", rc);
    rc = Helper::Decode<long long>(ctx, &m_nRequestId);
    if (rc.Succeeded()) {
        rc = Helper::Decode<long long>(ctx, &m_nTimeLimit);
    }
    return rc;
}

// A 12-byte body: the 8-byte request id, then the 4-byte version.
opl::RetCodeFull CMsgHandshake::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgHandshake::Encode", rc);
    rc = Helper::Encode<long long>(ctx, m_nRequestId);
    if (rc.Succeeded()) {
        rc = Helper::Encode<int>(ctx, m_nVersion);
    }
    return rc;
}

opl::RetCodeFull CMsgHandshake::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgHandshake::Decode", rc);
    rc = Helper::Decode<long long>(ctx, &m_nRequestId);
    if (rc.Succeeded()) {
        rc = Helper::Decode<int>(ctx, &m_nVersion);
    }
    return rc;
}

// The result is written as an int32 after the reply-to id, giving a 12-byte body like the
// handshake.
opl::RetCodeFull CMsgHandshakeResponse::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgHandshakeResponse::Encode", rc);
    rc = Helper::Encode<long long>(ctx, m_nReplyToId);
    if (rc.Succeeded()) {
        rc = Helper::Encode<int>(ctx, m_nResult);
    }
    return rc;
}

opl::RetCodeFull CMsgHandshakeResponse::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMsgHandshakeResponse::Decode", rc);
    rc = Helper::Decode<long long>(ctx, &m_nReplyToId);
    if (rc.Succeeded()) {
        rc = Helper::Decode<int>(ctx, &m_nResult);
    }
    return rc;
}

} // namespace oipc
