#include "ipc/Serialize/BufferSerCtx.h"

#include <cstring>

namespace oipc {

CBufferSerCtx::CBufferSerCtx() = default;

CBufferSerCtx::~CBufferSerCtx() = default;

opl::RetCodeFull CBufferSerCtx::Encode(const void* data, long size)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBufferSerCtx::Encode", rc);
    if (size < 0) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfoW(L"Invalid size %li", size);
        return rc;
    }
    if (size > 0) {
        PrepareAppend(static_cast<size_t>(size));
        m_Blob.Append(static_cast<const unsigned char*>(data), static_cast<size_t>(size));
    }
    return rc;
}

opl::RetCodeFull CBufferSerCtx::Decode(void* data, long size)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBufferSerCtx::Decode", rc);
    if (!DecodeTakes(size, DataSize(), rc)) {
        return rc;
    }
    std::memcpy(data, GetData(0), static_cast<size_t>(size));
    m_nReadOffset += static_cast<size_t>(size);
    if (m_nReadOffset == m_Blob.DataSizeB()) {
        ResetData(0);
    }
    return rc;
}

unsigned char* CBufferSerCtx::AppendRoom(long size)
{
    if (size < 0) {
        return nullptr;
    }
    PrepareAppend(static_cast<size_t>(size));
    return m_Blob.GrowDataB(size);
}

void CBufferSerCtx::PrepareAppend(size_t size)
{
    // Bytes taken from the front leave their room behind until the next encode.
    if (m_nReadOffset != 0 && DataSize() == 0) {
        ResetData(0);
    }
    // Most argument blocks fit in the first block of the growth rule above 64 bytes; the
    // smaller steps before it would each move the bytes again.
    constexpr size_t kFirstRoom = 200;
    if (m_Blob.CapacityB() == 0) {
        m_Blob.EnsureFreeSpcB(size > kFirstRoom ? size : kFirstRoom);
    }
}

const unsigned char* CBufferSerCtx::TakeFront(long size)
{
    if (size <= 0 || size > DataSize()) {
        return nullptr;
    }
    // Unlike Decode, taking the last bytes does not reset the buffer: the caller still reads them.
    const unsigned char* front = GetData(0);
    m_nReadOffset += static_cast<size_t>(size);
    return front;
}

void CBufferSerCtx::ResetData(unsigned long size)
{
    m_nReadOffset = 0;
    m_Blob.ResizeDataB(0);
    if (size != 0) {
        m_Blob.EnsureFreeSpcB(size);
    }
}

void CBufferSerCtx::GrowData(int count)
{
    m_Blob.GrowDataB(count);
}

void CBufferSerCtx::TakeRest(CBufferSerCtx& source)
{
    if (&source == this) {
        return;
    }
    m_Blob.Attach(source.m_Blob);
    m_nReadOffset = source.m_nReadOffset;
    source.m_nReadOffset = 0;
}

} // namespace oipc
