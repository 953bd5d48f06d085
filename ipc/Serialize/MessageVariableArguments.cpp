/*
 * Writes an argument block as an int32 byte count followed by its buffered bytes. Reading one back
 * fills the own buffer, and it takes over the source buffer's remaining bytes when the block ends
 * that buffer.
 */
#include "ipc/Serialize/MessageVariableArguments.h"

#include <climits>

#include "ipc/Serialize/SerializationHelper.h"

namespace oipc {

opl::RetCodeFull CMessageVariableArguments::EncodeVarArg(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMessageVariableArguments::EncodeVarArg", rc);
    long size = m_Buffer.DataSize();
    // The count goes on the wire as an int32, so a longer block cannot be described.
    if (size > INT_MAX) {
        rc.Set(O_E_LENGTH_ERROR).AddInfoW(L"Argument block of %li bytes is too long", size);
        return rc;
    }
    rc = CSerializationHelper::Encode<int>(ctx, static_cast<int>(size));
    if (rc.Succeeded() && size > 0) {
        rc = ctx->Encode(m_Buffer.GetData(0), size);
    }
    return rc;
}

opl::RetCodeFull CMessageVariableArguments::DecodeVarArg(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CMessageVariableArguments::DecodeVarArg", rc);
    int length = 0;
    rc = CSerializationHelper::Decode<int>(ctx, &length);
    if (rc.Failed()) {
        return rc;
    }
    long left = ctx->BytesLeft();
    if (length < 0 || length > left) {
        rc.Set(O_E_FAILURE).AddInfoW(L"Invalid argument block length %i", length);
        return rc;
    }
    // A block that ends its frame, as in every MethodCall and ReturnValue, takes the
    // frame's bytes over instead of copying them.
    auto* source = dynamic_cast<CBufferSerCtx*>(ctx);
    // With 40 bytes left and a length of 40, the whole rest is attached. A length of 0 falls
    // through to an empty reset.
    if (source != nullptr && length == left && length > 0) {
        m_Buffer.TakeRest(*source);
        return rc;
    }
    // Reserves length bytes behind the emptied data. Decode writes into that room, and only then
    // does GrowData count the bytes as held.
    m_Buffer.ResetData(static_cast<unsigned long>(length));
    if (length > 0) {
        rc = ctx->Decode(m_Buffer.GetData(0), length);
        if (rc.Failed()) {
            m_Buffer.ResetData(0);
            return rc;
        }
        m_Buffer.GrowData(length);
    }
    return rc;
}

} // namespace oipc
