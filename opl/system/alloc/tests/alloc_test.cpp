/*
 * Tests for the growth rule, the blob allocator over a counting test allocator, the plain and
 * throwing failure paths, the per-allocator singletons and default headers, class-level new and
 * delete, the container adapter and the memory helpers. Several tests read CTestAllocator's
 * counters (stLive, stAllocations, stLastSize, stReallocations) as absolute values. Allocations
 * made inside a CFailAfter(0) scope are expected to fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <vector>

#include "opl/system/alloc/Allocators.h"
#include "opl/system/alloc/BlobAllocator.h"
#include "opl/system/alloc/NewDelete.h"
#include "opl/system/alloc/StlAllocator.h"
#include "opl/testing/TestAllocator.h"

namespace opl {
namespace {

using test::CFailAfter;
using test::CTestAllocator;
using ThrowingTest = CThrowAllocatorT<CTestAllocator>;

// Far above kBlobMaxWholeSize, so requests near it must be refused rather than wrap.
constexpr size_t kMax = std::numeric_limits<size_t>::max();

class AllocTest : public ::testing::Test {
protected:
    // The counters are shared statics, so each test starts and ends from zero.
    void SetUp() override { CTestAllocator::Reset(); }
    void TearDown() override { CTestAllocator::Reset(); }
};

TEST(FixSize, GrowthRule)
{
    struct Case {
        size_t in;
        bool exact;
        size_t out;
    };
    // Worked cases: 29 rises to the minimum 64, and 1000 rises to the power of two 1024. 0x80001
    // is still under 1 MiB and doubles up to 0x100000, while 0x100001 is past it and rounds to the
    // next MiB, 0x200000. Exact sizes, even kMax, pass unchanged.
    const Case cases[] = {
        {0, false, 0},
        {1, false, 64},
        {29, false, 64},
        {64, false, 64},
        {65, false, 128},
        {1000, false, 1024},
        {0x80001, false, 0x100000},
        {0xFFFFF, false, 0x100000},
        {0x100000, false, 0x100000},
        {0x100001, false, 0x200000},
        {0x2FFFFF, false, 0x300000},
        {38, true, 38},
        {0x100001, true, 0x100001},
        {kMax, true, kMax},
    };
    for (const Case& c : cases) {
        size_t size = c.in;
        // Exact returns before the wrap check, so even kMax succeeds.
        EXPECT_TRUE(CBlobAllocatorT<CCrtAllocator>::FixSize(&size, c.exact)) << c.in;
        EXPECT_EQ(size, c.out) << "in " << c.in << " exact " << c.exact;
    }
}

TEST(FixSize, RefusesSizesThatWouldWrap)
{
    // This is at least 1 MiB and above max minus 0xFFFFF, so rounding up would wrap.
    size_t size = kMax - 5;
    EXPECT_FALSE(CBlobAllocatorT<CCrtAllocator>::FixSize(&size, false));
}

TEST_F(AllocTest, AllocateRaisesByGrowthRuleUnlessExact)
{
    // 37 is raised to 64, and the test allocator must have been asked for exactly 64.
    FBlobAllocator* allocator = CBlobAllocatorT<CTestAllocator>::GetAllocatorInstance();
    size_t size = 37;
    void* block = allocator->Allocate(&size, false);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(CTestAllocator::stLastSize, 64u);
    allocator->Free(block, size);

    size = 38;
    block = allocator->Allocate(&size, true);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 38u);
    allocator->Free(block, size);
    // Both blocks were freed, so nothing is left live.
    EXPECT_EQ(CTestAllocator::stLive, 0);
}

TEST_F(AllocTest, ReallocNeverShrinksOrMovesOnSmallerRequest)
{
    FBlobAllocator* allocator = CBlobAllocatorT<CTestAllocator>::GetAllocatorInstance();
    // 200 rounds up to the power of two 256.
    size_t size = 200;
    void* block = allocator->Allocate(&size, false);
    ASSERT_EQ(size, 256u);

    size_t smaller = 100;
    // A non-exact request no larger than the old block returns it as is and reports 256, without
    // calling A::Reallocate.
    EXPECT_EQ(allocator->Realloc(block, 256, 24, &smaller, false), block);
    EXPECT_EQ(smaller, 256u);
    EXPECT_EQ(CTestAllocator::stReallocations, 0);

    // 300 rounds to 512, and keepBytes 4 keeps the marker written before the move.
    size_t larger = 300;
    std::memcpy(block, "keep", 4);
    block = allocator->Realloc(block, 256, 4, &larger, false);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(larger, 512u);
    EXPECT_EQ(std::memcmp(block, "keep", 4), 0);

    // Exact bypasses the early return, so the block really shrinks to 40.
    size_t exact = 40;
    block = allocator->Realloc(block, 512, 4, &exact, true);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(exact, 40u);
    allocator->Free(block, exact);
    EXPECT_EQ(CTestAllocator::stLive, 0);
}

TEST_F(AllocTest, FailuresOfThePlainAndTheThrowingAllocator)
{
    FBlobAllocator* plain = CBlobAllocatorT<CTestAllocator>::GetAllocatorInstance();
    FBlobAllocator* throwing = CBlobAllocatorT<ThrowingTest>::GetAllocatorInstance();
    // After the failing scope, the allocation of 10 succeeds as 64, which becomes the oldWhole
    // passed to Realloc.
    size_t size = 10;
    {
        CFailAfter fail(0);
        EXPECT_EQ(plain->Allocate(&size, false), nullptr);
        // *size is written only on success, so it still reads 10.
        EXPECT_EQ(size, 10u);
        EXPECT_THROW(throwing->Allocate(&size, false), std::bad_alloc);
    }

    // A failed reallocation leaves the old block valid, with its contents.
    void* block = plain->Allocate(&size, false);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcd", 4);
    // 1000 exceeds the 64-byte block, so Realloc must call A and can fail.
    size_t bigger = 1000;
    {
        CFailAfter fail(0);
        EXPECT_EQ(plain->Realloc(block, size, 4, &bigger, false), nullptr);
        EXPECT_THROW(throwing->Realloc(block, size, 4, &bigger, false), std::bad_alloc);
    }
    EXPECT_EQ(bigger, 1000u);
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
    plain->Free(block, size);
    EXPECT_EQ(CTestAllocator::stLive, 0);
}

TEST_F(AllocTest, OversizedRequestsAreRefusedWithoutAsking)
{
    FBlobAllocator* plain = CBlobAllocatorT<CTestAllocator>::GetAllocatorInstance();
    FBlobAllocator* throwing = CBlobAllocatorT<ThrowingTest>::GetAllocatorInstance();
    // Each request exceeds kBlobMaxWholeSize, the ptrdiff_t maximum; kMax / 2 + 1 is the first
    // size past it. Each is refused before FixSize and before A, in both exact modes.
    for (size_t request : {kMax, kMax - 27, kMax / 2 + 1}) {
        for (bool exact : {false, true}) {
            size_t size = request;
            EXPECT_EQ(plain->Allocate(&size, exact), nullptr);
            size = request;
            EXPECT_THROW(throwing->Allocate(&size, exact), std::bad_alloc);
        }
    }
    EXPECT_EQ(CTestAllocator::stAllocations, 0);
}

TEST(BlobAllocator, OneInstanceAndOneDefaultHeaderPerAllocator)
{
    // Each instantiation has its own function-local static instance.
    auto* crt = CBlobAllocatorT<CCrtAllocator>::GetAllocatorInstance();
    auto* throwing = CBlobAllocatorT<CThrowAllocatorT<CCrtAllocator>>::GetAllocatorInstance();
    EXPECT_EQ(crt, CBlobAllocatorT<CCrtAllocator>::GetAllocatorInstance());
    EXPECT_NE(static_cast<FBlobAllocator*>(crt), static_cast<FBlobAllocator*>(throwing));

    CBlobHeader* header = crt->GetDefaultBlobHeader();
    EXPECT_EQ(header, crt->GetDefaultBlobHeader());
    EXPECT_NE(header, throwing->GetDefaultBlobHeader());
    EXPECT_EQ(header->allocator, crt);
    EXPECT_EQ(header->capacity, 0u);
    EXPECT_EQ(header->size, 0u);
    // Starting at 1 shows that the four bytes right after the header were read as zero.
    uint32_t footer = 1;
    std::memcpy(&footer, header + 1, sizeof footer);
    EXPECT_EQ(footer, 0u);
}

TEST(ThrowIfNull, PassesPointersAndThrowsForNull)
{
    int value = 0;
    EXPECT_EQ(ThrowIfNullT(&value), &value);
    EXPECT_THROW(ThrowIfNullT(static_cast<int*>(nullptr)), std::bad_alloc);
}

// Inheriting the base routes new and delete through CTestAllocator; the payload gives the object a
// known size.
struct CountedByTestAllocator : CBaseNewDeleteImplT<CTestAllocator> {
    char payload[40];
};

TEST_F(AllocTest, ClassAllocationGoesThroughItsAllocator)
{
    auto* object = new CountedByTestAllocator;
    EXPECT_EQ(CTestAllocator::stLive, 1);
    EXPECT_EQ(CTestAllocator::stLastSize, sizeof(CountedByTestAllocator));
    delete object;
    EXPECT_EQ(CTestAllocator::stLive, 0);

    // The null from the failing allocator becomes std::bad_alloc in operator new through
    // ThrowIfNullT.
    CFailAfter fail(0);
    EXPECT_THROW(new CountedByTestAllocator, std::bad_alloc);
}

TEST_F(AllocTest, StandardContainersAllocateThroughTheAdapter)
{
    using Pair = std::pair<const int, int>;
    {
        // The map rebinds the adapter to its node type, so each of the 10 entries is one live
        // allocation until the map is destroyed.
        std::map<int, int, std::less<int>, CStlAllocatorT<Pair, CTestAllocator>> map;
        for (int i = 0; i < 10; ++i) {
            map[i] = i * i;
        }
        EXPECT_EQ(map.at(7), 49);
        EXPECT_EQ(CTestAllocator::stLive, 10);
    }
    EXPECT_EQ(CTestAllocator::stLive, 0);

    CStlAllocatorT<int, CTestAllocator> ints;
    // The converting constructor works across element types, and operator== is always true.
    CStlAllocatorT<double, CTestAllocator> doubles(ints);
    EXPECT_TRUE(ints == doubles);
    // kMax / 2 ints exceeds kMax / sizeof(int), so allocate throws before asking A.
    EXPECT_THROW((void)ints.allocate(kMax / 2), std::bad_alloc);
    {
        CFailAfter fail(0);
        std::vector<int, CStlAllocatorT<int, CTestAllocator>> vector;
        EXPECT_THROW(vector.push_back(1), std::bad_alloc);
    }
    ints.construct(nullptr, 5); // a null place constructs nothing
}

TEST(Memory, CopyMoveFill)
{
    char buffer[8] = "abcdefg";
    // The overlapping move of "abc" one place right gives "aabcefg". The copy then gives
    // "xybcefg", and the fill of places 4 and 5 gives "xybczzg".
    CMemory::Move(buffer + 1, buffer, 3);
    EXPECT_STREQ(buffer, "aabcefg");
    CMemory::Copy(buffer, "xy", 2);
    EXPECT_STREQ(buffer, "xybcefg");
    CMemory::Fill(buffer + 4, 'z', 2);
    EXPECT_STREQ(buffer, "xybczzg");
    // A count of 0 skips the library call, so null pointers are allowed here.
    CMemory::Copy(nullptr, nullptr, 0);
    CMemory::Move(nullptr, nullptr, 0);
    CMemory::Fill(nullptr, 0, 0);
}

TEST(CrtAllocators, TaggedAllocatorBehavesLikeTheHeap)
{
    using Tagged = CNonPagedAllocatorWithTagT<0x4F504C31>;
    void* block = Tagged::Allocate(16);
    ASSERT_NE(block, nullptr);
    block = Tagged::Reallocate(block, 16, 16, 64);
    ASSERT_NE(block, nullptr);
    Tagged::Free(block);
    // The sized free drops the size and frees through the plain allocator.
    CImplSizedFreeT<CCrtAllocator>::Free(CCrtAllocator::Allocate(8), 8);
    // AllocatorThrowsV reads each allocator's kThrows.
    EXPECT_FALSE(AllocatorThrowsV<CCrtAllocator>);
    EXPECT_TRUE(AllocatorThrowsV<CThrowAllocatorT<CCrtAllocator>>);
}

} // namespace
} // namespace opl
