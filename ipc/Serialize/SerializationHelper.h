#pragma once
// Encoders and decoders of the primitive wire values: big-endian numbers of 1, 4 and 8
// bytes, and strings as an int32 byte length followed by UTF-8.

#include <string_view>

#include "ipc/Serialize/SerializationContext.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace oipc {

class CSerializationHelper {
public:
    // Instances for int, long long and unsigned char.
    template <typename TNumber>
    static opl::RetCodeFull Encode(FSerializationContext* ctx, TNumber value);
    // *value is written only on success.
    template <typename TNumber>
    static opl::RetCodeFull Decode(FSerializationContext* ctx, TNumber* value);

    // An int32 byte length and the bytes; longer than INT_MAX fails.
    static opl::RetCodeFull Encode(FSerializationContext* ctx, const opl::CStrA& value);
    static opl::RetCodeFull Encode(FSerializationContext* ctx, std::string_view utf8);
    // Lengths 0 and -1 give the empty string; a length below -1 or above the bytes left
    // fails with "Invalid string length %i". *value is written only on success.
    static opl::RetCodeFull Decode(FSerializationContext* ctx, opl::CStrA* value);

    // Wide text travels as UTF-8.
    static opl::RetCodeFull Encode(FSerializationContext* ctx, const opl::CStrW& value);
    static opl::RetCodeFull Decode(FSerializationContext* ctx, opl::CStrW* value);
};

extern template opl::RetCodeFull CSerializationHelper::Encode<int>(FSerializationContext*, int);
extern template opl::RetCodeFull CSerializationHelper::Encode<long long>(FSerializationContext*, long long);
extern template opl::RetCodeFull CSerializationHelper::Encode<unsigned char>(FSerializationContext*, unsigned char);
extern template opl::RetCodeFull CSerializationHelper::Decode<int>(FSerializationContext*, int*);
extern template opl::RetCodeFull CSerializationHelper::Decode<long long>(FSerializationContext*, long long*);
extern template opl::RetCodeFull CSerializationHelper::Decode<unsigned char>(FSerializationContext*, unsigned char*);

} // namespace oipc
