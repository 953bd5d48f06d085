/*
 * Keeps the atomic reference count in each object's header; the release that drops the last
 * reference calls the header's destroy hook.
 */
#include "platform/corefoundation/CFBase.h"

#include "platform/corefoundation/CFRuntime.h"

using corefoundation::CObjectHeader;
using corefoundation::HeaderOf;

CFTypeRef CFRetain(CFTypeRef object)
{
    if (object != nullptr)
        HeaderOf(object)->refCount.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CFRelease(CFTypeRef object)
{
    if (object == nullptr)
        return;
    CObjectHeader* header = HeaderOf(object);
    // fetch_sub returns the prior count, so 1 means this call dropped the last reference.
    if (header->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        header->destroy(header);
}

CFIndex CFGetRetainCount(CFTypeRef object)
{
    return object == nullptr ? 0 : HeaderOf(object)->refCount.load(std::memory_order_relaxed);
}
