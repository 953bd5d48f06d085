#pragma once
// Class-level allocation through a plain allocator.

#include <cstddef>

#include "opl/system/alloc/Allocators.h"

namespace opl {

// Base class that gives a derived class operator new/delete over allocator A:
// new throws std::bad_alloc when memory is exhausted, delete never throws.
template <class A>
class CBaseNewDeleteImplT {
public:
    static void* operator new(size_t size) { return ThrowIfNullT(A::Allocate(size)); }
    static void operator delete(void* block, size_t size) noexcept { CImplSizedFreeT<A>::Free(block, size); }
};

} // namespace opl
