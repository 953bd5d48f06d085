#pragma once
// Growable buffers held by one pointer to their data, with their bookkeeping in a header
// in front of the data and four zero bytes behind it (so character data is always terminated).

#include <cstddef>
#include <cstdint>
#include <limits>

#include "opl/system/alloc/Allocators.h"
#include "opl/system/alloc/BlobAllocator.h"

namespace opl {

// The untyped blob; all sizes in bytes. Operations that need memory throw std::bad_alloc
// with a throwing allocator and leave the blob as it was; with a non-throwing one they
// return null (or false) and change nothing.
class CBaseBlob {
public:
    explicit CBaseBlob(FBlobAllocator* allocator) noexcept;
    ~CBaseBlob() { Free(); }
    CBaseBlob(const CBaseBlob&) = delete;
    CBaseBlob& operator=(const CBaseBlob&) = delete;

    void Free() noexcept;

    void* Data() const noexcept { return m_data; }
    void* Get() const noexcept { return m_data; }
    CBlobHeader* Hdr() const noexcept { return reinterpret_cast<CBlobHeader*>(m_data) - 1; }
    FBlobAllocator* BlobAllocator() const noexcept { return Hdr()->allocator; }

    size_t CapacityB() const noexcept { return Hdr()->capacity; }
    size_t DataSizeB() const noexcept { return Hdr()->size; }
    size_t GetFreeSpcB() const noexcept { return Hdr()->capacity - Hdr()->size; }
    size_t WholeCapacity() const noexcept { return HasBlock() ? CapacityB() + kBlobOverheadBytes : 0; }
    size_t WholeDataSize() const noexcept { return HasBlock() ? DataSizeB() + kBlobHeaderBytes : 0; }

    bool SmartAlloc(size_t n, bool exact);
    bool SmartRealloc(size_t n, bool exact);

    void* ResizeDataB(size_t n);
    unsigned char* GrowDataB(long delta);
    unsigned char* EnsureFreeSpcB(size_t n);
    void* EnsureCapacityB(size_t n);
    void* SetCapacityB(size_t n);
    void* Set(const void* src, size_t n);
    void* Append(const void* src, size_t n);
    void Attach(CBaseBlob& other) noexcept;
    unsigned char* InsertB(size_t pos, size_t n, size_t* inserted);
    size_t RemoveB(size_t pos, size_t n) noexcept;
    size_t RemoveIdxB(size_t from, size_t to) noexcept;
    unsigned char* ResizeBlockB(size_t pos, size_t oldLen, size_t newLen, long* delta);
    size_t ReadIdxB(size_t pos, void* dst, size_t n) const noexcept;

protected:
    bool HasBlock() const noexcept { return Hdr()->capacity != 0; }
    unsigned char* Bytes() const noexcept { return m_data; }

private:
    // Capacity for at least n bytes (growth rule unless exact); true when it is there.
    bool Reserve(size_t n);
    void SetSizeB(size_t n) noexcept;
    void PointAtDefault(FBlobAllocator* allocator) noexcept;

    unsigned char* m_data;
};

// Saturates instead of wrapping, so an oversized count reaches the allocator as a size it refuses.
inline size_t BlobItemsToBytes(size_t items, size_t itemSize) noexcept
{
    return items > std::numeric_limits<size_t>::max() / itemSize ? std::numeric_limits<size_t>::max()
                                                                 : items * itemSize;
}

// A blob of items of T over the blob allocator of A; all counts are in items.
template <class T, class A>
class CBlobT : public CBaseBlob {
public:
    using ItemType = T;
    using AllocatorType = A;

    CBlobT() noexcept : CBaseBlob(CBlobAllocatorT<A>::GetAllocatorInstance()) {}

    T* Data() const noexcept { return reinterpret_cast<T*>(CBaseBlob::Data()); }
    T* Get() const noexcept { return Data(); }
    size_t DataSize() const noexcept { return DataSizeB() / sizeof(T); }
    size_t Capacity() const noexcept { return CapacityB() / sizeof(T); }
    size_t GetFreeSpc() const noexcept { return Capacity() - DataSize(); }

    T* ResizeData(size_t n) { return static_cast<T*>(ResizeDataB(Bytes(n))); }
    T* GrowData(long delta)
    {
        // Saturated: a growth too large for a long is refused by the allocator, a shrink that
        // large changes nothing.
        constexpr long kMax = std::numeric_limits<long>::max() / static_cast<long>(sizeof(T));
        long bytes = delta > kMax    ? std::numeric_limits<long>::max()
                     : delta < -kMax ? std::numeric_limits<long>::min()
                                     : delta * static_cast<long>(sizeof(T));
        return reinterpret_cast<T*>(GrowDataB(bytes));
    }
    T* EnsureFreeSpc(size_t n) { return reinterpret_cast<T*>(EnsureFreeSpcB(Bytes(n))); }
    T* EnsureCapacity(size_t n) { return static_cast<T*>(EnsureCapacityB(Bytes(n))); }
    T* SetCapacity(size_t n) { return static_cast<T*>(SetCapacityB(Bytes(n))); }
    T* Set(const T* src, size_t n) { return static_cast<T*>(CBaseBlob::Set(src, Bytes(n))); }
    T* Append(const T* src, size_t n) { return static_cast<T*>(CBaseBlob::Append(src, Bytes(n))); }
    T* Append(T item)
    {
        T* end = GrowData(1);
        if (end == nullptr) {
            return nullptr;
        }
        end[0] = item;
        return Data();
    }
    T* Insert(size_t pos, size_t n, size_t* inserted)
    {
        size_t bytes = 0;
        T* gap = reinterpret_cast<T*>(InsertB(Bytes(pos), Bytes(n), &bytes));
        if (inserted != nullptr) {
            *inserted = bytes / sizeof(T);
        }
        return gap;
    }
    size_t RemoveIdx(size_t from, size_t to) noexcept
    {
        if (to < from) {
            return 0;
        }
        return RemoveB(Bytes(from), Bytes(to - from)) / sizeof(T);
    }
    size_t Remove(size_t pos, size_t n) noexcept { return RemoveB(Bytes(pos), Bytes(n)) / sizeof(T); }
    T* ResizeBlock(size_t pos, size_t oldLen, size_t newLen, long* delta)
    {
        long bytes = 0;
        T* at = reinterpret_cast<T*>(ResizeBlockB(Bytes(pos), Bytes(oldLen), Bytes(newLen), &bytes));
        if (delta != nullptr) {
            *delta = bytes / static_cast<long>(sizeof(T));
        }
        return at;
    }
    size_t ReadIdx(size_t pos, T* dst, size_t n) const noexcept
    {
        return ReadIdxB(Bytes(pos), dst, Bytes(n)) / sizeof(T);
    }

    // First occurrence of the n items of pattern at or after start that lies wholly inside the data.
    bool Find(const T* pattern, size_t n, size_t start, size_t* pos) const noexcept
    {
        size_t size = DataSize();
        if (start >= size || pattern == nullptr || n == 0 || n > size) {
            return false;
        }
        const T* data = Data();
        for (size_t at = start; at <= size - n; ++at) {
            size_t i = 0;
            while (i < n && data[at + i] == pattern[i]) {
                ++i;
            }
            if (i == n) {
                if (pos != nullptr) {
                    *pos = at;
                }
                return true;
            }
        }
        return false;
    }

    // Replaces each occurrence of find inside [start, start + count) by repl; replacements are
    // not searched again. Returns the number replaced, -1 when start is beyond the data or
    // findLen is 0. repl must not point into this blob.
    long Replace(const T* find, size_t findLen, const T* repl, size_t replLen, size_t start, size_t count)
    {
        size_t size = DataSize();
        if (start > size || findLen == 0) {
            return -1;
        }
        if (count > size - start) {
            count = size - start;
        }
        size_t end = start + count;
        size_t from = start;
        long replaced = 0;
        size_t at = 0;
        while (Find(find, findLen, from, &at) && at + findLen <= end) {
            T* place = ResizeBlock(at, findLen, replLen, nullptr);
            if (place == nullptr) {
                break;
            }
            CMemory::Copy(place, repl, replLen * sizeof(T));
            ++replaced;
            from = at + replLen;
            end = end - findLen + replLen;
        }
        return replaced;
    }

private:
    static size_t Bytes(size_t items) noexcept { return BlobItemsToBytes(items, sizeof(T)); }
};

extern template class CBlobT<wchar_t, CThrowAllocatorT<CCrtAllocator>>;
extern template class CBlobT<char, CThrowAllocatorT<CCrtAllocator>>;
extern template class CBlobT<unsigned char, CThrowAllocatorT<CCrtAllocator>>;
extern template class CBlobT<wchar_t, CCrtAllocator>;
extern template class CBlobT<char, CCrtAllocator>;

} // namespace opl
