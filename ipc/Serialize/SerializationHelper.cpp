/*
 * Encodes and decodes the primitive wire values: numbers as big-endian bytes, and strings as an
 * int32 byte length followed by UTF-8. Each routine first asks the context for direct access:
 * AppendRoom for writing, TakeFront for reading. When the context gives a pointer, the bytes are
 * copied straight in or out. When it gives null, the routine falls back to the context's own
 * Encode or Decode. Wide strings are converted to UTF-8 on the way out and back to wide text on
 * the way in. Every routine opens an error frame, so a failure lists each routine it passed
 * through, innermost first.
 */
#include "ipc/Serialize/SerializationHelper.h"

#include <climits>
#include <cstring>

#include "ipc/Serialize/NumberSwapper.h"
#include "opl/encode/StrConv.h"

namespace oipc {

// Swaps the value to big-endian, then writes it straight into room the context hands out, or
// through the context's Encode when AppendRoom gives null; for example, int 1 becomes 00 00 00 01.
template <typename TNumber>
opl::RetCodeFull CSerializationHelper::Encode(FSerializationContext* ctx, TNumber value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializationHelper::Encode<TNumber>", rc);
    TNumber wire = NumberSwapperT<TNumber>::HostToBig(value);
    if (unsigned char* room = ctx->AppendRoom(sizeof(wire))) {
        std::memcpy(room, &wire, sizeof(wire));
        return rc;
    }
    rc = ctx->Encode(&wire, sizeof(wire));
    return rc;
}

// Reads the bytes in place when TakeFront can show them, else copies them out with the context's
// Decode; *value is assigned only on the two success paths.
template <typename TNumber>
opl::RetCodeFull CSerializationHelper::Decode(FSerializationContext* ctx, TNumber* value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CSerializationHelper::Decode<TNumber>", rc);
    // Starting at 0 makes an empty context, whose Decode succeeds without writing, yield 0 rather
    // than an uninitialised value.
    TNumber wire = 0;
    // A context that holds too few bytes shows none: its Decode then fails or gives 0.
    if (const unsigned char* front = ctx->TakeFront(sizeof(wire))) {
        std::memcpy(&wire, front, sizeof(wire));
        *value = NumberSwapperT<TNumber>::BigToHost(wire);
        return rc;
    }
    rc = ctx->Decode(&wire, sizeof(wire));
    if (rc.Succeeded()) {
        *value = NumberSwapperT<TNumber>::BigToHost(wire);
    }
    return rc;
}

// The definitions live only in this file, so these three widths are the only ones that link.
template opl::RetCodeFull CSerializationHelper::Encode<int>(FSerializationContext*, int);
template opl::RetCodeFull CSerializationHelper::Encode<long long>(FSerializationContext*, long long);
template opl::RetCodeFull CSerializationHelper::Encode<unsigned char>(FSerializationContext*, unsigned char);
template opl::RetCodeFull CSerializationHelper::Decode<int>(FSerializationContext*, int*);
template opl::RetCodeFull CSerializationHelper::Decode<long long>(FSerializationContext*, long long*);
template opl::RetCodeFull CSerializationHelper::Decode<unsigned char>(FSerializationContext*, unsigned char*);

namespace {

// The wide string routines call these narrow helpers, so a wide failure lists the narrow frame as
// well as its own.
const char kNarrowEncode[] = "CSerializationHelper::Encode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrA)]";
const char kNarrowDecode[] = "CSerializationHelper::Decode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrA*)]";

// The string form with UTF-8 made from wide units as it is written: straight into the
// context's room, or through a copy when the context gives none. bytes is what
// Utf8BytesOf counted for the units, at most INT_MAX.
opl::RetCodeFull EncodeUtf8Of(FSerializationContext* ctx, const opl::CStrW& value, size_t bytes)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(kNarrowEncode, rc);
    // The caller guarantees bytes is at most INT_MAX, so this cast cannot wrap.
    const int length = static_cast<int>(bytes);
    rc = CSerializationHelper::Encode<int>(ctx, length);
    // Length 0 writes only the four-byte prefix.
    if (rc.Failed() || length == 0) {
        return rc;
    }
    // Converting straight into the context's room skips the temporary copy; the room is exactly
    // the byte count Utf8BytesOf gave.
    if (unsigned char* room = ctx->AppendRoom(length)) {
        opl::CStrConv::EncodeUtf8(value.Get(), value.Length(), reinterpret_cast<char*>(room));
        return rc;
    }
    opl::CStrA copy;
    copy.Resize(bytes);
    opl::CStrConv::EncodeUtf8(value.Get(), value.Length(), copy.Get());
    rc = ctx->Encode(copy.Get(), length);
    return rc;
}

// Reads the string form: *text and *size give its bytes, which stay in ctx (valid until it
// changes) or, from a context that cannot show them, lie in *copy. The length comes from the
// peer: it never reserves more than the bytes that are there.
opl::RetCodeFull DecodeUtf8(FSerializationContext* ctx, const char** text, size_t* size, opl::CStrA* copy)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(kNarrowDecode, rc);
    int length = 0;
    rc = CSerializationHelper::Decode<int>(ctx, &length);
    if (rc.Failed()) {
        return rc;
    }
    // The check runs before anything is reserved: a peer length of 2147483647 with one byte after
    // it is refused without allocating. Length -1 passes here and is read as empty.
    if (length < -1 || length > ctx->BytesLeft()) {
        rc.Set(O_E_FAILURE).AddInfoW(L"Invalid string length %i", length);
        return rc;
    }
    *text = "";
    *size = 0;
    if (length <= 0) {
        return rc;
    }
    // This is an in-place view into ctx and stays valid only until ctx changes.
    if (const unsigned char* front = ctx->TakeFront(length)) {
        *text = reinterpret_cast<const char*>(front);
        *size = static_cast<size_t>(length);
        return rc;
    }
    // The length here has already been checked against BytesLeft, so it is bounded by data that is
    // really present.
    copy->SetCapacity(static_cast<size_t>(length));
    rc = ctx->Decode(copy->Get(), length);
    if (rc.Failed()) {
        return rc;
    }
    copy->Resize(static_cast<size_t>(length));
    *text = copy->Get();
    *size = static_cast<size_t>(length);
    return rc;
}

} // namespace

opl::RetCodeFull CSerializationHelper::Encode(FSerializationContext* ctx, const opl::CStrA& value)
{
    // A null buffer becomes an empty view, which goes out as length 0.
    return Encode(ctx, value.Get() != nullptr ? std::string_view(value.Get(), value.Length()) : std::string_view());
}

opl::RetCodeFull CSerializationHelper::Encode(FSerializationContext* ctx, std::string_view utf8)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(kNarrowEncode, rc);
    // The length is refused before any byte is written, so the context stays unchanged.
    if (utf8.size() > static_cast<size_t>(INT_MAX)) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("A text of %zu bytes is too long for a string", utf8.size());
        return rc;
    }
    const int length = static_cast<int>(utf8.size());
    rc = Encode<int>(ctx, length);
    if (rc.Succeeded() && length > 0) {
        rc = ctx->Encode(utf8.data(), length);
    }
    return rc;
}

opl::RetCodeFull CSerializationHelper::Decode(FSerializationContext* ctx, opl::CStrA* value)
{
    const char* text = nullptr;
    size_t size = 0;
    opl::CStrA copy;
    opl::RetCodeFull rc = DecodeUtf8(ctx, &text, &size, &copy);
    if (rc.Succeeded()) {
        // When text points into the context, its bytes are copied out now, because the context may
        // change after this returns.
        if (text != copy.Get()) {
            copy.SetCapacity(size);
            copy.Set(text, size);
        }
        *value <<= copy;
    }
    return rc;
}

opl::RetCodeFull CSerializationHelper::Encode(FSerializationContext* ctx, const opl::CStrW& value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame(
        "CSerializationHelper::Encode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrW)]", rc);
    const size_t bytes = opl::CStrConv::Utf8BytesOf(value.Get(), value.Length());
    // Only a count of at most INT_MAX takes the direct path; any larger count goes through the
    // full conversion below.
    if (bytes <= static_cast<size_t>(INT_MAX)) {
        rc = EncodeUtf8Of(ctx, value, bytes);
        return rc;
    }
    // Units that UTF-8 cannot carry: the conversion reports them.
    opl::CStrA utf8;
    // A failed conversion returns with nothing written. A successful one goes through the narrow
    // Encode, which still refuses more than INT_MAX bytes.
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
    const char* text = nullptr;
    size_t size = 0;
    opl::CStrA copy;
    rc = DecodeUtf8(ctx, &text, &size, &copy);
    if (rc.Failed()) {
        return rc;
    }
    // The converter leaves its target as it was when it fails.
    rc = opl::CStrConv::Utf8ToUtfW(text, size, *value);
    return rc;
}

} // namespace oipc
