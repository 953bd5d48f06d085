#pragma once
// Allocators of blob blocks: the abstract interface a blob records in its header,
// and its one implementation over a plain allocator with the growth rule.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "opl/system/alloc/Allocators.h"

namespace opl {

class FBlobAllocator;

// Bookkeeping in front of a blob's data. A block is this header, the capacity and four
// zero bytes; capacity 0 marks a shared empty header that is never written or freed.
struct CBlobHeader {
    FBlobAllocator* allocator;
    size_t capacity;
    size_t size;
};
static_assert(sizeof(CBlobHeader) == 24, "the blob header is three machine words");

// Bytes of a block beyond its capacity: the header in front, the zero footer behind.
inline constexpr size_t kBlobHeaderBytes = sizeof(CBlobHeader);
inline constexpr size_t kBlobFooterBytes = 4;
inline constexpr size_t kBlobOverheadBytes = kBlobHeaderBytes + kBlobFooterBytes;

// Whole block sizes above this are refused, so no size computed from them can wrap.
inline constexpr size_t kBlobMaxWholeSize = static_cast<size_t>(std::numeric_limits<std::ptrdiff_t>::max());

// One per allocator type, never freed: the header of every empty blob of that allocator.
struct CBlobDefaultHeader {
    CBlobHeader header;
    uint32_t zeros;
};

class FBlobAllocator {
public:
    // A block of at least *size bytes; *size is raised by the growth rule unless exact and
    // receives the size obtained. Null (or std::bad_alloc from a throwing allocator) on failure.
    virtual void* Allocate(size_t* size, bool exact) = 0;
    // The block grown or moved for *newSize bytes, its first keepBytes preserved. On failure
    // null (or std::bad_alloc) and the old block stays valid.
    virtual void* Realloc(void* block, size_t oldWhole, size_t keepBytes, size_t* newSize, bool exact) = 0;
    virtual void Free(void* block, size_t size) noexcept = 0;
    virtual CBlobHeader* GetDefaultBlobHeader() noexcept = 0;

protected:
    ~FBlobAllocator() = default;
};

template <class A>
class CBlobAllocatorT final : public FBlobAllocator {
public:
    static CBlobAllocatorT* GetAllocatorInstance() noexcept
    {
        static CBlobAllocatorT instance;
        return &instance;
    }

    // Growth rule on whole block sizes: below 1 MiB the next power of two (at least 64),
    // from 1 MiB on the next multiple of 1 MiB. False when the size would wrap.
    static bool FixSize(size_t* size, bool exact) noexcept
    {
        if (exact || *size == 0) {
            return true;
        }
        constexpr size_t kLinearFrom = 0x100000;
        if (*size < kLinearFrom) {
            size_t rounded = 64;
            while (rounded < *size) {
                rounded <<= 1;
            }
            *size = rounded;
            return true;
        }
        if (*size > std::numeric_limits<size_t>::max() - (kLinearFrom - 1)) {
            return false;
        }
        *size = (*size + (kLinearFrom - 1)) & ~(kLinearFrom - 1);
        return true;
    }

    void* Allocate(size_t* size, bool exact) override
    {
        size_t whole = *size;
        if (whole > kBlobMaxWholeSize || !FixSize(&whole, exact) || whole > kBlobMaxWholeSize) {
            return Refuse();
        }
        void* block = A::Allocate(whole);
        if (block != nullptr) {
            *size = whole;
        }
        return block;
    }

    void* Realloc(void* block, size_t oldWhole, size_t keepBytes, size_t* newSize, bool exact) override
    {
        if (!exact && oldWhole >= *newSize) {
            *newSize = oldWhole;
            return block;
        }
        size_t whole = *newSize;
        if (whole > kBlobMaxWholeSize || !FixSize(&whole, exact) || whole > kBlobMaxWholeSize) {
            return Refuse();
        }
        size_t keep = keepBytes < whole ? keepBytes : whole;
        void* moved = A::Reallocate(block, oldWhole, keep, whole);
        if (moved != nullptr) {
            *newSize = whole;
        }
        return moved;
    }

    void Free(void* block, size_t size) noexcept override { CImplSizedFreeT<A>::Free(block, size); }

    CBlobHeader* GetDefaultBlobHeader() noexcept override
    {
        static CBlobDefaultHeader header{{GetAllocatorInstance(), 0, 0}, 0};
        return &header.header;
    }

private:
    CBlobAllocatorT() = default;

    // A size that cannot be represented fails the way A fails.
    static void* Refuse()
    {
        if constexpr (AllocatorThrowsV<A>) {
            throw std::bad_alloc();
        }
        return nullptr;
    }
};

extern template class CBlobAllocatorT<CCrtAllocator>;
extern template class CBlobAllocatorT<CThrowAllocatorT<CCrtAllocator>>;

} // namespace opl
