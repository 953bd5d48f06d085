#pragma once
// Adapter that lets standard containers allocate through a plain allocator.

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>

#include "opl/system/alloc/Allocators.h"

namespace opl {

template <class T>
inline void ExplicitDtor(T* pointer) noexcept
{
    pointer->~T();
}

// Copy-constructs value in place; nothing for a null place.
template <class T>
inline void StlAllocatorConstructT(T* pointer, const T& value)
{
    if (pointer != nullptr) {
        ::new (static_cast<void*>(pointer)) T(value);
    }
}

template <class T>
inline void StlAllocatorDestroyT(T* pointer) noexcept
{
    ExplicitDtor(pointer);
}

// Stateless: any two instances are interchangeable, and one can be made from another of any T.
template <class T, class A>
class CStlAllocatorT {
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    template <class U>
    struct rebind {
        using other = CStlAllocatorT<U, A>;
    };

    CStlAllocatorT() noexcept = default;
    template <class U>
    CStlAllocatorT(const CStlAllocatorT<U, A>& /*other*/) noexcept
    {
    }

    T* allocate(size_t n)
    {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        return ThrowIfNullT(static_cast<T*>(A::Allocate(n * sizeof(T))));
    }
    void deallocate(T* pointer, size_t n) noexcept { CImplSizedFreeT<A>::Free(pointer, n * sizeof(T)); }

    void construct(T* pointer, const T& value) { StlAllocatorConstructT(pointer, value); }
    void destroy(T* pointer) noexcept { StlAllocatorDestroyT(pointer); }

    template <class U>
    bool operator==(const CStlAllocatorT<U, A>& /*other*/) const noexcept
    {
        return true;
    }
};

} // namespace opl
