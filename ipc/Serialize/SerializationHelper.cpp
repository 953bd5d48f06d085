#include "ipc/Serialize/SerializationHelper.h"

#include "ipc/Serialize/NumberSwapper.h"
#include "opl/encode/StrConv.h"

namespace oipc {

template <typename TNumber>
opl::RetCodeFull CSerializationHelper::Encode(FSerializationContext* ctx, TNumber value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializationHelper::Encode<TNumber>", rc);
    TNumber wire = NumberSwapperT<TNumber>::HostToBig(value);
    rc = ctx->Encode(&wire, sizeof(wire));
    return rc;
}

template <typename TNumber>
opl::RetCodeFull CSerializationHelper::Decode(FSerializationContext* ctx, TNumber* value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializationHelper::Decode<TNumber>", rc);
    TNumber wire = 0;
    rc = ctx->Decode(&wire, sizeof(wire));
    if (rc.Succeeded()) {
        *value = NumberSwapperT<TNumber>::BigToHost(wire);
    }
    return rc;
}

template opl::RetCodeFull CSerializationHelper::Encode<int>(FSerializationContext*, int);
template opl::RetCodeFull CSerializationHelper::Encode<long long>(FSerializationContext*, long long);
template opl::RetCodeFull CSerializationHelper::Encode<unsigned char>(FSerializationContext*, unsigned char);
template opl::RetCodeFull CSerializationHelper::Decode<int>(FSerializationContext*, int*);
template opl::RetCodeFull CSerializationHelper::Decode<long long>(FSerializationContext*, long long*);
template opl::RetCodeFull CSerializationHelper::Decode<unsigned char>(FSerializationContext*, unsigned char*);

opl::RetCodeFull CSerializationHelper::Encode(FSerializationContext* ctx, const opl::CStrA& value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(
        "CSerializationHelper::Encode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrA)]", rc);
    int length = static_cast<int>(value.Length());
    rc = Encode<int>(ctx, length);
    if (rc.Succeeded() && length > 0) {
        rc = ctx->Encode(value.Get(), length);
    }
    return rc;
}

opl::RetCodeFull CSerializationHelper::Decode(FSerializationContext* ctx, opl::CStrA* value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(
        "CSerializationHelper::Decode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrA*)]", rc);
    int length = 0;
    rc = Decode<int>(ctx, &length);
    if (rc.Failed()) {
        return rc;
    }
    // The length comes from the peer: it never reserves more than the bytes that are there.
    if (length < -1 || length > ctx->BytesLeft()) {
        rc.Set(O_E_FAILURE).AddInfoW(L"Invalid string length %i", length);
        return rc;
    }
    opl::CStrA text;
    if (length > 0) {
        text.SetCapacity(static_cast<size_t>(length));
        rc = ctx->Decode(text.Get(), length);
        if (rc.Failed()) {
            return rc;
        }
        text.Resize(static_cast<size_t>(length));
    }
    *value <<= text;
    return rc;
}

opl::RetCodeFull CSerializationHelper::Encode(FSerializationContext* ctx, const opl::CStrW& value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(
        "CSerializationHelper::Encode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrW)]", rc);
    opl::CStrA utf8;
    rc = opl::CStrConv::UtfWToUtf8(value, utf8);
    if (rc.Succeeded()) {
        rc = Encode(ctx, utf8);
    }
    return rc;
}

opl::RetCodeFull CSerializationHelper::Decode(FSerializationContext* ctx, opl::CStrW* value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(
        "CSerializationHelper::Decode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrW*)]", rc);
    opl::CStrA utf8;
    rc = Decode(ctx, &utf8);
    if (rc.Failed()) {
        return rc;
    }
    // The converter leaves its target as it was when it fails.
    rc = opl::CStrConv::Utf8ToUtfW(utf8, *value);
    return rc;
}

} // namespace oipc
