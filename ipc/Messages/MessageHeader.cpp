/*
 * Writes and reads the fixed frame header that comes before each message body: the type as an int,
 * two long long reserved fields and the body length as an int, always in that order. Encode stops
 * at the first field that fails. Decode first checks that a whole header is left and validates the
 * length before storing it.
 */
#include "ipc/Messages/MessageHeader.h"

#include "ipc/Serialize/SerializationHelper.h"

namespace oipc {

// Decode refuses a context with fewer bytes than this before it reads any field.
const long g_nMessageHeaderSize = 24;

long CMessageHeader::GetHeaderSize()
{
    return g_nMessageHeaderSize;
}

opl::RetCodeFull CMessageHeader::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMessageHeader::Encode", rc);
    rc = CSerializationHelper::Encode<int>(ctx, m_eMessageType);
    if (rc.Succeeded()) {
        rc = CSerializationHelper::Encode<long long>(ctx, m_nReserved1);
    }
    if (rc.Succeeded()) {
        rc = CSerializationHelper::Encode<long long>(ctx, m_nReserved2);
    }
    if (rc.Succeeded()) {
        rc = CSerializationHelper::Encode<int>(ctx, m_nBodyLength);
    }
    return rc;
}

opl::RetCodeFull CMessageHeader::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMessageHeader::Decode", rc);
    if (ctx->BytesLeft() < g_nMessageHeaderSize) {
        rc.Set(O_E_FAILURE).AddInfoW(L"Incomplete frame header of %li bytes", ctx->BytesLeft());
        return rc;
    }
    // A failed decode returns before m_eMessageType is touched.
    int type = m_eMessageType;
    rc = CSerializationHelper::Decode<int>(ctx, &type);
    if (rc.Failed()) {
        return rc;
    }
    // Any int is stored here, even one outside the enum; only the message factory rejects numbers
    // other than 0 to 8.
    m_eMessageType = static_cast<EMessageType>(type);
    rc = CSerializationHelper::Decode<long long>(ctx, &m_nReserved1);
    if (rc.Succeeded()) {
        rc = CSerializationHelper::Decode<long long>(ctx, &m_nReserved2);
    }
    int bodyLength = 0;
    if (rc.Succeeded()) {
        rc = CSerializationHelper::Decode<int>(ctx, &bodyLength);
    }
    if (rc.Failed()) {
        return rc;
    }
    // A negative length or one over kMaxBodyLength fails before m_nBodyLength changes. The type
    // and reserved fields may already hold the new values by then.
    if (bodyLength < 0 || bodyLength > kMaxBodyLength) {
        rc.Set(O_E_FAILURE).AddInfoW(L"Invalid body length %i", bodyLength);
        return rc;
    }
    m_nBodyLength = bodyLength;
    return rc;
}

} // namespace oipc
