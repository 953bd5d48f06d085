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

    // Room for size more bytes at the end, counted as encoded at once: the caller fills all
    // of it before anything else is encoded. Null when the context gives no room (the
    // caller then encodes a copy).
    virtual unsigned char* AppendRoom(long /*size*/) { return nullptr; }
    // Takes size bytes (1 or more) from the front without copying them: they stay valid
    // until the context next changes. Null when fewer are held or the context cannot show
    // them (the caller then decodes a copy).
    virtual const unsigned char* TakeFront(long /*size*/) { return nullptr; }

protected:
    FSerializationContext() = default;
    ~FSerializationContext() = default;
};

} // namespace oipc
