#pragma once
// Byte sink and source of every encoder and decoder of the wire protocol.

#include "opl/errinfo/RetCode.h"

namespace oipc {

class FSerializationContext {
public:
    // Appends size bytes taken from data.
    virtual opl::RetCodeFull Encode(const void* data, long size) = 0;
    // Takes size bytes from the front into data.
    virtual opl::RetCodeFull Decode(void* data, long size) = 0;
    // The bytes still to be decoded. Every length read from the peer is checked against it
    // before anything is reserved for it.
    virtual long BytesLeft() const = 0;

protected:
    FSerializationContext() = default;
    ~FSerializationContext() = default;
};

} // namespace oipc
