#pragma once
// A serialization context over bytes that someone else holds, of a fixed size: a frame
// header read onto the stack, or the room for it in front of a frame. Nothing is allocated.

#include "ipc/Serialize/SerializationContext.h"
#include "opl/errinfo/RetCode.h"

namespace oipc {

class CFixedSerCtx final : public FSerializationContext {
public:
    // The first filled of size bytes at bytes are held, ready to be decoded; encoding
    // writes behind them.
    CFixedSerCtx(unsigned char* bytes, long size, long filled) : m_pBytes(bytes), m_nSize(size), m_nEnd(filled) {}
    CFixedSerCtx(const CFixedSerCtx&) = delete;
    CFixedSerCtx& operator=(const CFixedSerCtx&) = delete;

    // Bytes beyond the fixed size fail with O_E_INSUFFICIENT_BUFFER and write nothing.
    opl::RetCodeFull Encode(const void* data, long size) override;
    // As CBufferSerCtx: nothing held gives nothing and succeeds, fewer bytes than size fail
    // and stay.
    opl::RetCodeFull Decode(void* data, long size) override;
    long BytesLeft() const override { return m_nEnd - m_nStart; }
    unsigned char* AppendRoom(long size) override;
    const unsigned char* TakeFront(long size) override;

private:
    unsigned char* m_pBytes;
    long m_nSize;
    // Decoded bytes end at m_nStart, held ones at m_nEnd.
    long m_nStart = 0;
    long m_nEnd;
};

} // namespace oipc
