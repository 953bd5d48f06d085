#pragma once
// Everything that writes itself to and reads itself from a serialization context.

#include "ipc/Serialize/SerializationContext.h"
#include "opl/errinfo/RetCode.h"

namespace oipc {

class FSerializable {
public:
    virtual opl::RetCodeFull Encode(FSerializationContext* ctx) = 0;
    virtual opl::RetCodeFull Decode(FSerializationContext* ctx) = 0;

protected:
    FSerializable() = default;
    ~FSerializable() = default;
};

} // namespace oipc
