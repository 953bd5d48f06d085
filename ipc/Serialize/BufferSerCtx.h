#pragma once
// The in-memory serialization context: bytes are appended at the end and decoded from the
// front. Every frame body and every argument block lives in one.

#include <cstddef>

#include "ipc/Serialize/SerializationContext.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/Blob.h"

namespace oipc {

class CBufferSerCtx : public FSerializationContext {
public:
    CBufferSerCtx();
    ~CBufferSerCtx();
    CBufferSerCtx(const CBufferSerCtx&) = delete;
    CBufferSerCtx& operator=(const CBufferSerCtx&) = delete;

    // Appends the bytes; an allocation failure throws std::bad_alloc.
    opl::RetCodeFull Encode(const void* data, long size) override;
    // Takes size bytes from the front. An empty buffer gives nothing and succeeds (absent
    // trailing fields read as 0); a buffer that holds some bytes but fewer than size fails
    // and keeps them, so a number is never made up of missing bytes.
    opl::RetCodeFull Decode(void* data, long size) override;
    long BytesLeft() const override { return DataSize(); }
    // Grows the data as Encode does, the new bytes left for the caller to write.
    unsigned char* AppendRoom(long size) override;
    const unsigned char* TakeFront(long size) override;

    // The bytes not yet decoded.
    long DataSize() const { return static_cast<long>(m_Blob.DataSizeB() - m_nReadOffset); }
    // The held bytes at offset (no check of the offset).
    unsigned char* GetData(int offset) { return static_cast<unsigned char*>(m_Blob.Data()) + m_nReadOffset + offset; }
    const unsigned char* GetData(int offset) const
    {
        return static_cast<const unsigned char*>(m_Blob.Data()) + m_nReadOffset + offset;
    }
    // Empties the buffer; a size other than 0 also reserves that room behind the empty data.
    void ResetData(unsigned long size);
    // Extends the held data by count bytes written straight into the reserved room.
    void GrowData(int count);

    // Takes over every byte that source has not decoded yet, without copying them; source
    // is left empty.
    void TakeRest(CBufferSerCtx& source);

private:
    // Before bytes are appended: the first reserve room for more, and a buffer whose bytes
    // were all taken starts again at the front.
    void PrepareAppend(size_t size);

    opl::CBlobT<unsigned char, opl::CThrowAllocatorT<opl::CCrtAllocator>> m_Blob;
    // Decoding moves this offset instead of moving the rest of the buffer forward.
    size_t m_nReadOffset = 0;
};

} // namespace oipc
