/*
 * Encodes into and decodes from a fixed range of bytes that the caller holds. AppendRoom moves the
 * end mark and Encode copies into that room; TakeFront moves the start mark and Decode copies out
 * of it.
 */
#include "ipc/Serialize/FixedSerCtx.h"

#include <cstring>

namespace oipc {

opl::RetCodeFull CFixedSerCtx::Encode(const void* data, long size)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CFixedSerCtx::Encode", rc);
    if (size < 0) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfoW(L"Invalid size %li", size);
        return rc;
    }
    // A size of 0 still gets a pointer, so encoding nothing succeeds even when the range is full.
    unsigned char* room = AppendRoom(size);
    if (room == nullptr) {
        rc.Set(O_E_INSUFFICIENT_BUFFER).AddInfoW(L"No room for %li bytes", size);
        return rc;
    }
    if (size > 0) {
        std::memcpy(room, data, static_cast<size_t>(size));
    }
    return rc;
}

opl::RetCodeFull CFixedSerCtx::Decode(void* data, long size)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CFixedSerCtx::Decode", rc);
    if (!DecodeTakes(size, BytesLeft(), rc)) {
        return rc;
    }
    // DecodeTakes has made sure that 1 to BytesLeft() bytes are asked for, so TakeFront cannot
    // return null here.
    std::memcpy(data, TakeFront(size), static_cast<size_t>(size));
    return rc;
}

unsigned char* CFixedSerCtx::AppendRoom(long size)
{
    if (size < 0 || size > m_nSize - m_nEnd) {
        return nullptr;
    }
    unsigned char* room = m_pBytes + m_nEnd;
    m_nEnd += size;
    return room;
}

const unsigned char* CFixedSerCtx::TakeFront(long size)
{
    if (size <= 0 || size > BytesLeft()) {
        return nullptr;
    }
    const unsigned char* front = m_pBytes + m_nStart;
    m_nStart += size;
    return front;
}

} // namespace oipc
