#pragma once
// Plain allocators (static functions, no state), the throwing wrapper and the
// memory helpers that every blob and class allocation of the library goes through.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace opl {

// The one place where a failed allocation of a throwing allocator becomes an exception.
template <class T>
inline T* ThrowIfNullT(T* pointer)
{
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}

// The C library heap. A failure returns null.
class CCrtAllocator {
public:
    static constexpr bool kThrows = false;

    static void* Allocate(size_t size) noexcept { return std::malloc(size); }
    // Only the new size matters to realloc; the other two are there for allocators that copy themselves.
    static void* Reallocate(void* block, size_t /*oldSize*/, size_t /*keepBytes*/, size_t newSize) noexcept
    {
        return std::realloc(block, newSize);
    }
    static void Free(void* block) noexcept { std::free(block); }
};

// A's allocations, but a failure throws std::bad_alloc; a failed Reallocate leaves the old block as it was.
template <class A>
class CThrowAllocatorT {
public:
    static constexpr bool kThrows = true;

    static void* Allocate(size_t size) { return ThrowIfNullT(A::Allocate(size)); }
    static void* Reallocate(void* block, size_t oldSize, size_t keepBytes, size_t newSize)
    {
        return ThrowIfNullT(A::Reallocate(block, oldSize, keepBytes, newSize));
    }
    static void Free(void* block) noexcept { A::Free(block); }
};

// Sized free over an allocator that does not need the size.
template <class A>
class CImplSizedFreeT {
public:
    static void Free(void* block, size_t /*size*/) noexcept { A::Free(block); }
};

// The tag only names the allocation site; it has no effect on where memory comes from.
template <uint32_t Tag>
class CNonPagedAllocatorWithTagT {
public:
    static constexpr bool kThrows = false;
    static constexpr uint32_t kTag = Tag;

    static void* Allocate(size_t size) noexcept { return std::malloc(size); }
    static void* Reallocate(void* block, size_t /*oldSize*/, size_t /*keepBytes*/, size_t newSize) noexcept
    {
        return std::realloc(block, newSize);
    }
    static void Free(void* block) noexcept { std::free(block); }
};

// True for allocators that throw std::bad_alloc instead of returning null.
template <class A>
inline constexpr bool AllocatorThrowsV = requires
{
    requires A::kThrows;
};

// Memory functions. A count of 0 touches nothing, so null pointers are allowed with it.
class CMemory {
public:
    static void Copy(void* dst, const void* src, size_t n) noexcept
    {
        if (n != 0) {
            std::memcpy(dst, src, n);
        }
    }
    static void Move(void* dst, const void* src, size_t n) noexcept
    {
        if (n != 0) {
            std::memmove(dst, src, n);
        }
    }
    static void Fill(void* dst, unsigned char byte, size_t n) noexcept
    {
        if (n != 0) {
            std::memset(dst, byte, n);
        }
    }
};

} // namespace opl
