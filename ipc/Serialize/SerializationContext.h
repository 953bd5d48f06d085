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

    // The rule of a decode from held bytes: a size below 0 fails; nothing held or nothing
    // asked for gives nothing and succeeds; fewer bytes held than size fail. True when the
    // size bytes are to be taken.
    static bool DecodeTakes(long size, long held, opl::RetCodeFull& rc)
    {
        if (size < 0) {
            rc.Set(O_E_INVALID_PARAMETER).AddInfoW(L"Invalid size %li", size);
            return false;
        }
        if (held == 0 || size == 0) {
            return false;
        }
        if (held < size) {
            rc.Set(O_E_FAILURE).AddInfoW(L"Not enough data: %li bytes asked for, %li bytes left", size, held);
            return false;
        }
        return true;
    }

    ~FSerializationContext() = default;
};

} // namespace oipc
