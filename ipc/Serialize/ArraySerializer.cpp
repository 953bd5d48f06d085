/*
 * Encodes an array as its int32 count followed by each item through EncodeItem, and decodes the
 * same order back through SetSize and DecodeItem; a count of -1 writes and reads no items.
 */
#include "ipc/Serialize/ArraySerializer.h"

namespace oipc {

opl::RetCodeFull CSerializeArrayBase::Encode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeArrayBase::Encode", rc);
    int count = GetSize();
    rc = CSerializationHelper::Encode<int>(ctx, count);
    for (int index = 0; rc.Succeeded() && index < count; ++index) {
        rc = EncodeItem(ctx, index);
    }
    return rc;
}

opl::RetCodeFull CSerializeArrayBase::Decode(FSerializationContext* ctx)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializeArrayBase::Decode", rc);
    int count = 0;
    rc = CSerializationHelper::Decode<int>(ctx, &count);
    if (rc.Failed()) {
        return rc;
    }
    // This check runs before SetSize reserves anything. With 12 bytes left and 4-byte items, a
    // count of 4 fails.
    if (count > 0 && count > ctx->BytesLeft() / m_nMinItemSize) {
        rc.Set(O_E_FAILURE).AddInfoW(L"Invalid array count %i", count);
        return rc;
    }
    rc = SetSize(count);
    for (int index = 0; rc.Succeeded() && index < count; ++index) {
        rc = DecodeItem(ctx, index);
    }
    return rc;
}

} // namespace oipc
