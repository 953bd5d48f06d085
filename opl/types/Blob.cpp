/*
 * Implements CBaseBlob over one allocator block: a CBlobHeader, the data, then kBlobFooterBytes of
 * zeros right behind the last data byte. A blob without a block points just past its allocator's
 * shared default header, which HasBlock reads as empty, and Free returns it there. Growing methods
 * call Reserve, which reaches SmartAlloc or SmartRealloc, then move bytes, then SetSizeB stores
 * the size and rewrites the footer. Sizes past SIZE_MAX saturate to kRefusedSize, which the
 * allocator refuses, instead of wrapping.
 */
#include "opl/types/Blob.h"

#include <limits>

namespace opl {

namespace {

constexpr size_t kRefusedSize = std::numeric_limits<size_t>::max();

// A whole block size for n data bytes; saturates so the allocator refuses it.
size_t WholeFor(size_t n) noexcept
{
    // Adds room for header and footer; for n = SIZE_MAX the sum would wrap to a small size, so
    // SIZE_MAX is passed on instead.
    return n > kRefusedSize - kBlobOverheadBytes ? kRefusedSize : n + kBlobOverheadBytes;
}

void WriteFooter(unsigned char* at) noexcept
{
    CMemory::Fill(at, 0, kBlobFooterBytes);
}

} // namespace

// Starts without a block: m_data points just past the allocator's shared default header, so Hdr()
// reads that header.
CBaseBlob::CBaseBlob(FBlobAllocator* allocator) noexcept
    : m_data(reinterpret_cast<unsigned char*>(allocator->GetDefaultBlobHeader() + 1))
{
}

void CBaseBlob::PointAtDefault(FBlobAllocator* allocator) noexcept
{
    m_data = reinterpret_cast<unsigned char*>(allocator->GetDefaultBlobHeader() + 1);
}

void CBaseBlob::Free() noexcept
{
    if (!HasBlock()) {
        return;
    }
    CBlobHeader* header = Hdr();
    FBlobAllocator* allocator = header->allocator;
    size_t whole = header->capacity + kBlobOverheadBytes;
    // Repointed before the block is freed, so m_data never refers to freed memory.
    PointAtDefault(allocator);
    allocator->Free(header, whole);
}

bool CBaseBlob::SmartAlloc(size_t n, bool exact)
{
    if (HasBlock()) {
        return SmartRealloc(n, exact);
    }
    if (n == 0) {
        return false;
    }
    FBlobAllocator* allocator = BlobAllocator();
    size_t whole = WholeFor(n);
    // whole goes in and comes back: unless exact, the allocator may grant more, and the capacity
    // is derived from what it grants.
    void* block = allocator->Allocate(&whole, exact);
    if (block == nullptr) {
        return false;
    }
    auto* header = static_cast<CBlobHeader*>(block);
    header->allocator = allocator;
    header->capacity = whole - kBlobOverheadBytes;
    header->size = 0;
    m_data = reinterpret_cast<unsigned char*>(header + 1);
    WriteFooter(m_data);
    return true;
}

bool CBaseBlob::SmartRealloc(size_t n, bool exact)
{
    if (!HasBlock()) {
        return SmartAlloc(n, exact);
    }
    CBlobHeader* header = Hdr();
    // Capacity 0 marks a blob without a block, so a block is never kept at capacity 0.
    if (n == 0 && exact) {
        Free();
        return true;
    }
    size_t whole = WholeFor(n);
    // Passes the old whole size and the bytes worth keeping, header plus data, so a moved block
    // copies only those.
    void* block = header->allocator->Realloc(header, header->capacity + kBlobOverheadBytes,
                                             header->size + kBlobHeaderBytes, &whole, exact);
    if (block == nullptr) {
        // The old block is still valid: keep it and its contents.
        return false;
    }
    header = static_cast<CBlobHeader*>(block);
    m_data = reinterpret_cast<unsigned char*>(header + 1);
    header->capacity = whole - kBlobOverheadBytes;
    // A shrink cuts the data: size 10 with a granted capacity of 4 leaves size 4.
    if (header->size > header->capacity) {
        header->size = header->capacity;
    }
    WriteFooter(m_data + header->size);
    return true;
}

bool CBaseBlob::Reserve(size_t n)
{
    if (n <= CapacityB()) {
        return true;
    }
    return SmartAlloc(n, false);
}

void CBaseBlob::SetSizeB(size_t n) noexcept
{
    if (!HasBlock()) {
        return; // only size 0 gets here, which the shared header already has
    }
    Hdr()->size = n;
    WriteFooter(m_data + n);
}

void* CBaseBlob::ResizeDataB(size_t n)
{
    if (!Reserve(n)) {
        return nullptr;
    }
    SetSizeB(n);
    return m_data;
}

unsigned char* CBaseBlob::GrowDataB(long delta)
{
    size_t size = DataSizeB();
    if (delta < 0) {
        // Unsigned negation: also correct for the most negative long.
        size_t shrink = 0 - static_cast<size_t>(delta);
        // A shrink past the start is ignored: size 5 and delta -8 change nothing, and the end
        // pointer is still returned.
        if (shrink <= size) {
            SetSizeB(size - shrink);
        }
        return m_data + DataSizeB();
    }
    size_t grow = static_cast<size_t>(delta);
    // Saturated, so an impossible growth fails in Reserve, throwing with a throwing allocator,
    // instead of wrapping.
    size_t wanted = grow > kRefusedSize - size ? kRefusedSize : size + grow;
    if (!Reserve(wanted)) {
        return nullptr;
    }
    SetSizeB(wanted);
    return m_data + size;
}

unsigned char* CBaseBlob::EnsureFreeSpcB(size_t n)
{
    size_t size = DataSizeB();
    if (!Reserve(n > kRefusedSize - size ? kRefusedSize : size + n)) {
        return nullptr;
    }
    return m_data + size;
}

void* CBaseBlob::EnsureCapacityB(size_t n)
{
    return Reserve(n) ? m_data : nullptr;
}

void* CBaseBlob::SetCapacityB(size_t n)
{
    if (n == CapacityB()) {
        return m_data;
    }
    if (!HasBlock() && n == 0) {
        return m_data;
    }
    // Exact, so the capacity follows n down as well as up; n 0 frees the block through
    // SmartRealloc.
    return SmartAlloc(n, true) ? m_data : nullptr;
}

void* CBaseBlob::Set(const void* src, size_t n)
{
    if (src == nullptr) {
        return m_data;
    }
    const auto* source = static_cast<const unsigned char*>(src);
    // A source inside the own data is found again by its offset if the block moves.
    bool own = HasBlock() && source >= m_data && source <= m_data + DataSizeB();
    size_t offset = own ? static_cast<size_t>(source - m_data) : 0;
    if (!Reserve(n)) {
        return nullptr;
    }
    if (own) {
        source = m_data + offset;
    }
    // Move, not Copy, because an own source may overlap the front of the data.
    CMemory::Move(m_data, source, n);
    SetSizeB(n);
    return m_data;
}

void* CBaseBlob::Append(const void* src, size_t n)
{
    if (src == nullptr) {
        return m_data;
    }
    const auto* source = static_cast<const unsigned char*>(src);
    size_t size = DataSizeB();
    // A source inside the own data is found again by its offset once the block has moved.
    bool own = HasBlock() && source >= m_data && source <= m_data + size;
    size_t offset = own ? static_cast<size_t>(source - m_data) : 0;
    // An overflowing total still goes to Reserve with the refused size, so a throwing allocator
    // throws as on any failed request.
    if (n > kRefusedSize - size) {
        Reserve(kRefusedSize);
        return nullptr;
    }
    if (!Reserve(size + n)) {
        return nullptr;
    }
    if (own) {
        source = m_data + offset;
    }
    CMemory::Copy(m_data + size, source, n);
    SetSizeB(size + n);
    return m_data;
}

void CBaseBlob::Attach(CBaseBlob& other) noexcept
{
    if (&other == this) {
        return;
    }
    Free();
    m_data = other.m_data;
    // Hdr() is now other's old header, so other is left on the default header of that block's
    // allocator and no longer owns the block.
    other.PointAtDefault(Hdr()->allocator);
}

unsigned char* CBaseBlob::InsertB(size_t pos, size_t n, size_t* inserted)
{
    if (inserted != nullptr) {
        *inserted = 0;
    }
    size_t size = DataSizeB();
    if (pos > size) {
        return nullptr;
    }
    if (n > kRefusedSize - size) {
        Reserve(kRefusedSize);
        return nullptr;
    }
    if (!Reserve(size + n)) {
        return nullptr;
    }
    // Shifts the tail up, then zeroes the gap: size 5, pos 2, n 3 moves bytes 2..4 to 5..7.
    CMemory::Move(m_data + pos + n, m_data + pos, size - pos);
    CMemory::Fill(m_data + pos, 0, n);
    SetSizeB(size + n);
    if (inserted != nullptr) {
        *inserted = n;
    }
    return m_data + pos;
}

size_t CBaseBlob::RemoveB(size_t pos, size_t n) noexcept
{
    size_t size = DataSizeB();
    if (pos >= size || n == 0) {
        return 0;
    }
    // Cut to what is left: size 10, pos 7, n 5 removes 3.
    if (n > size - pos) {
        n = size - pos;
    }
    CMemory::Move(m_data + pos, m_data + pos + n, size - pos - n);
    SetSizeB(size - n);
    return n;
}

size_t CBaseBlob::RemoveIdxB(size_t from, size_t to) noexcept
{
    size_t size = DataSizeB();
    // to is clamped to the end first; an empty range or one starting past the end removes nothing.
    if (to > size) {
        to = size;
    }
    if (from >= size || to <= from) {
        return 0;
    }
    return RemoveB(from, to - from);
}

unsigned char* CBaseBlob::ResizeBlockB(size_t pos, size_t oldLen, size_t newLen, long* delta)
{
    if (delta != nullptr) {
        *delta = 0;
    }
    size_t size = DataSizeB();
    // The old block must lie inside the data; written as a subtraction so pos + oldLen cannot
    // overflow.
    if (pos > size || oldLen > size - pos) {
        return nullptr;
    }
    // Growing inserts zeroed bytes after the old block, shrinking removes its tail, so its first
    // min(oldLen, newLen) bytes stay.
    if (newLen > oldLen) {
        size_t added = 0;
        if (InsertB(pos + oldLen, newLen - oldLen, &added) == nullptr) {
            return nullptr;
        }
        if (delta != nullptr) {
            *delta = static_cast<long>(added);
        }
    } else if (newLen < oldLen) {
        size_t removed = RemoveB(pos + newLen, oldLen - newLen);
        if (delta != nullptr) {
            *delta = -static_cast<long>(removed);
        }
    }
    return m_data + pos;
}

size_t CBaseBlob::ReadIdxB(size_t pos, void* dst, size_t n) const noexcept
{
    size_t size = DataSizeB();
    if (dst == nullptr || pos >= size) {
        return 0;
    }
    if (n > size - pos) {
        n = size - pos;
    }
    CMemory::Copy(dst, m_data + pos, n);
    return n;
}

} // namespace opl

namespace opl {

// Explicit instantiations for the extern declarations in the header.
template class CBlobT<wchar_t, CThrowAllocatorT<CCrtAllocator>>;
template class CBlobT<char, CThrowAllocatorT<CCrtAllocator>>;
template class CBlobT<unsigned char, CThrowAllocatorT<CCrtAllocator>>;
template class CBlobT<wchar_t, CCrtAllocator>;
template class CBlobT<char, CCrtAllocator>;

} // namespace opl
