#pragma once

// The header that starts every object of the CoreFoundation stand-in. Each object type is a
// standard-layout struct whose first member is this header, so a CFTypeRef can reach it.

#include <atomic>
#include <type_traits>

#include "platform/corefoundation/CFBase.h"

namespace corefoundation {

struct CObjectHeader {
    std::atomic<long> refCount;
    // Frees the whole object; called once, by the release that drops the last reference.
    void (*destroy)(CObjectHeader* object) noexcept;
};

template <class TObject>
inline void InitHeader(TObject& object, void (*destroy)(CObjectHeader*) noexcept) noexcept
{
    static_assert(std::is_standard_layout_v<TObject>, "objects start with their header");
    object.header.refCount.store(1, std::memory_order_relaxed);
    object.header.destroy = destroy;
}

inline CObjectHeader* HeaderOf(CFTypeRef object) noexcept
{
    return const_cast<CObjectHeader*>(static_cast<const CObjectHeader*>(object));
}

} // namespace corefoundation
