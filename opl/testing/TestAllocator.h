#pragma once
// A plain allocator for tests: counts its blocks and fails on demand.

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace opl::test {

class CTestAllocator {
public:
    static constexpr bool kThrows = false;

    static void* Allocate(size_t size) noexcept
    {
        if (ShouldFail()) {
            return nullptr;
        }
        stLastSize = size;
        void* block = std::malloc(size);
        if (block != nullptr) {
            ++stLive;
            ++stAllocations;
        }
        return block;
    }
    static void* Reallocate(void* block, size_t /*oldSize*/, size_t /*keepBytes*/, size_t newSize) noexcept
    {
        if (ShouldFail()) {
            return nullptr;
        }
        stLastSize = newSize;
        ++stReallocations;
        return std::realloc(block, newSize);
    }
    static void Free(void* block) noexcept
    {
        if (block != nullptr) {
            --stLive;
            ++stFrees;
        }
        std::free(block);
    }

    // The next `after` requests succeed, the ones after them fail until Reset().
    static void FailAfter(long after) noexcept { stFailAfter = after; }
    static void Reset() noexcept
    {
        stFailAfter = -1;
        stAllocations = 0;
        stReallocations = 0;
        stFrees = 0;
        stLastSize = 0;
    }

    static inline std::atomic<long> stLive{0};
    static inline std::atomic<long> stAllocations{0};
    static inline std::atomic<long> stReallocations{0};
    static inline std::atomic<long> stFrees{0};
    static inline std::atomic<size_t> stLastSize{0};

private:
    static bool ShouldFail() noexcept
    {
        long left = stFailAfter.load();
        if (left < 0) {
            return false;
        }
        if (left == 0) {
            return true;
        }
        stFailAfter = left - 1;
        return false;
    }

    static inline std::atomic<long> stFailAfter{-1};
};

// Arms the test allocator for one scope and disarms it at the end.
class CFailAfter {
public:
    explicit CFailAfter(long after) noexcept { CTestAllocator::FailAfter(after); }
    ~CFailAfter() { CTestAllocator::FailAfter(-1); }
    CFailAfter(const CFailAfter&) = delete;
    CFailAfter& operator=(const CFailAfter&) = delete;
};

} // namespace opl::test
