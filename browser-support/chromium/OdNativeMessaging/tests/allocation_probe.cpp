// Replaces the global allocation functions of this test program to record the largest single
// request, so that tests can show that no allocation is sized by a length read from outside.

#include "browser-support/chromium/OdNativeMessaging/tests/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> gLargest{0};

void Record(std::size_t size) noexcept
{
    std::size_t seen = gLargest.load(std::memory_order_relaxed);
    while (size > seen && !gLargest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

} // namespace

void ResetLargestAllocation() noexcept
{
    gLargest.store(0, std::memory_order_relaxed);
}

std::size_t LargestAllocation() noexcept
{
    return gLargest.load(std::memory_order_relaxed);
}

void* operator new(std::size_t size)
{
    Record(size);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
