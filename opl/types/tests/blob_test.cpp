/*
 * Tests CBlobT, a growable block of bytes or items, with three allocators: the CRT one wrapped to
 * throw, and a counting test allocator used either plain or wrapped to throw. The tests expect
 * each block to be 28 bytes larger than its data capacity, a whole data size 24 bytes above the
 * data size, and a 4-byte zero footer right after the data, which FooterOf reads. BlobTest resets
 * the test allocator's counters around every test and fails any test that leaves a block alive.
 * CFailAfter scopes make allocations fail, so the tests can check that a failure returns null or
 * throws and leaves the blob as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "opl/system/alloc/Allocators.h"
#include "opl/testing/TestAllocator.h"
#include "opl/types/Blob.h"

namespace opl {
namespace {

using test::CFailAfter;
using test::CTestAllocator;
using Bytes = CBlobT<char, CThrowAllocatorT<CCrtAllocator>>;
using PlainTestBytes = CBlobT<char, CTestAllocator>;
using ThrowingTestBytes = CBlobT<char, CThrowAllocatorT<CTestAllocator>>;
using Wide = CBlobT<wchar_t, CThrowAllocatorT<CCrtAllocator>>;

constexpr size_t kMax = std::numeric_limits<size_t>::max();

// Reads the four bytes that follow the last data byte. Every size change is expected to leave them
// zero, so byte and wide data also read as terminated strings.
uint32_t FooterOf(const CBaseBlob& blob)
{
    uint32_t footer = 0xFFFFFFFF;
    std::memcpy(&footer, static_cast<const unsigned char*>(blob.Data()) + blob.DataSizeB(), sizeof footer);
    return footer;
}

// Builds the text from DataSizeB rather than from a terminator, so embedded zero bytes in the data
// show up in comparisons.
std::string Text(const CBaseBlob& blob)
{
    return std::string(static_cast<const char*>(blob.Data()), blob.DataSizeB());
}

template <class B>
void Fill(B& blob, const char* text)
{
    // ASSERT inside a helper only returns from the helper, but the failure is still recorded
    // against the test.
    ASSERT_NE(blob.Set(text, std::strlen(text)), nullptr);
}

class BlobTest : public ::testing::Test {
protected:
    void SetUp() override { CTestAllocator::Reset(); }
    void TearDown() override
    {
        CTestAllocator::Reset();
        // Reset runs before stLive is read, so stLive must count blocks that are still allocated
        // rather than calls made during the test.
        EXPECT_EQ(CTestAllocator::stLive, 0) << "a test leaked a block";
    }
};

TEST_F(BlobTest, NewBlobPointsAtTheSharedEmptyHeader)
{
    Bytes blob;
    // The blob object is a single pointer; sizes and the allocator must live in the header it
    // points at.
    EXPECT_EQ(sizeof blob, sizeof(void*));
    EXPECT_EQ(blob.CapacityB(), 0u);
    EXPECT_EQ(blob.DataSizeB(), 0u);
    EXPECT_EQ(blob.WholeCapacity(), 0u);
    EXPECT_EQ(blob.WholeDataSize(), 0u);
    // Even the shared empty header has a zero footer, so Data() of a fresh blob reads as an empty
    // string.
    EXPECT_EQ(FooterOf(blob), 0u);
    EXPECT_EQ(blob.BlobAllocator(), CBlobAllocatorT<CThrowAllocatorT<CCrtAllocator>>::GetAllocatorInstance());
    Bytes other;
    // Fresh blobs share one empty header, and Free returns a blob to that same header instead of
    // leaving it null.
    EXPECT_EQ(blob.Data(), other.Data());
    blob.Free();
    EXPECT_EQ(blob.Data(), other.Data());
}

TEST_F(BlobTest, CapacityGrowthOfAFreshBlob)
{
    struct Case {
        size_t bytes;
        size_t whole;
    };
    // Capacity rounds up to a power-of-two whole block with 28 bytes of overhead. For example, 36
    // + 28 = 64 fits, while 37 + 28 = 65 needs 128. At the top, 0x100000 - 28 fills exactly one
    // mebibyte, and one byte more moves the block to two mebibytes.
    const Case cases[] = {
        {1, 64}, {36, 64}, {37, 128}, {100, 128}, {101, 256}, {0x100000 - 28, 0x100000}, {0x100000 - 27, 0x200000},
    };
    for (const Case& c : cases) {
        PlainTestBytes blob;
        ASSERT_NE(blob.ResizeDataB(c.bytes), nullptr);
        EXPECT_EQ(CTestAllocator::stLastSize, c.whole) << c.bytes;
        EXPECT_EQ(blob.CapacityB(), c.whole - 28) << c.bytes;
        EXPECT_EQ(blob.WholeCapacity(), c.whole);
        EXPECT_EQ(blob.WholeDataSize(), c.bytes + 24);
        EXPECT_EQ(FooterOf(blob), 0u);
    }
}

TEST_F(BlobTest, AppendingGrowsGeometricallyThenInMebibyteSteps)
{
    PlainTestBytes blob;
    std::string chunk(1000, 'x');
    size_t lastWhole = 0;
    long growths = 0;
    // The test appends 3000 chunks of 1000 bytes, 3,000,000 bytes in all. The first block is 2048
    // bytes, because 1000 + 28 is more than 1024. Doubling reaches 1 MiB in ten sizes, then 1 MiB
    // steps reach 3 MiB, so the bound of 20 growths leaves room.
    for (int i = 0; i < 3000; ++i) {
        ASSERT_NE(blob.Append(chunk.data(), chunk.size()), nullptr);
        if (blob.WholeCapacity() != lastWhole) {
            size_t whole = blob.WholeCapacity();
            if (whole <= 0x100000) {
                // whole & (whole - 1) clears the lowest set bit, so the result is zero only for a
                // power of two.
                EXPECT_EQ(whole & (whole - 1), 0u) << whole; // a power of two
            } else {
                EXPECT_EQ(whole % 0x100000, 0u) << whole;
                EXPECT_EQ(whole - lastWhole, 0x100000u);
            }
            lastWhole = whole;
            ++growths;
        }
    }
    EXPECT_EQ(blob.DataSizeB(), 3000u * 1000u);
    EXPECT_LT(growths, 20);
}

TEST_F(BlobTest, SetCapacityIsExactAndCutsTheData)
{
    PlainTestBytes blob;
    ASSERT_NE(blob.SetCapacityB(10), nullptr);
    // SetCapacityB allocates exactly 10 + 28 bytes, with no rounding up to a power of two.
    EXPECT_EQ(CTestAllocator::stLastSize, 38u);
    EXPECT_EQ(blob.CapacityB(), 10u);

    Fill(blob, "abcdefgh");
    ASSERT_NE(blob.SetCapacityB(4), nullptr);
    EXPECT_EQ(blob.CapacityB(), 4u);
    EXPECT_EQ(Text(blob), "abcd");
    EXPECT_EQ(FooterOf(blob), 0u);

    // Capacity 0 is the mark of a blob without a block: the block goes.
    ASSERT_NE(blob.SetCapacityB(0), nullptr);
    EXPECT_EQ(blob.CapacityB(), 0u);
    EXPECT_EQ(CTestAllocator::stLive, 0);
}

TEST_F(BlobTest, EnsureCapacityNeverShrinks)
{
    Bytes blob;
    // Ask for 200, then check that smaller requests keep both the block and its capacity.
    blob.EnsureCapacityB(200);
    size_t capacity = blob.CapacityB();
    void* data = blob.Data();
    EXPECT_EQ(blob.EnsureCapacityB(10), data);
    EXPECT_EQ(blob.CapacityB(), capacity);
    EXPECT_EQ(blob.ResizeDataB(5), data);
    EXPECT_EQ(blob.CapacityB(), capacity);
}

TEST_F(BlobTest, GrowDataAndItsLimits)
{
    Bytes blob;
    Fill(blob, "ab");
    unsigned char* end = reinterpret_cast<unsigned char*>(blob.Data()) + 2;
    // A shrink larger than the data is ignored, even for the most negative long. The result is
    // still the end of the data, here Data() + 2.
    EXPECT_EQ(blob.GrowDataB(-3), end);
    EXPECT_EQ(Text(blob), "ab");
    EXPECT_EQ(blob.GrowDataB(std::numeric_limits<long>::min()), end);

    // Growing returns a pointer to the first new byte, which is the old end.
    unsigned char* grown = blob.GrowDataB(3);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown, reinterpret_cast<unsigned char*>(blob.Data()) + 2);
    EXPECT_EQ(blob.DataSizeB(), 5u);
    size_t capacity = blob.CapacityB();
    // Shrinking 5 bytes by 4 leaves 1 byte and returns Data() + 1; the block is not reallocated.
    EXPECT_EQ(blob.GrowDataB(-4), reinterpret_cast<unsigned char*>(blob.Data()) + 1);
    EXPECT_EQ(blob.DataSizeB(), 1u);
    EXPECT_EQ(blob.CapacityB(), capacity);
    EXPECT_EQ(FooterOf(blob), 0u);
}

TEST_F(BlobTest, InsertRemoveAndRead)
{
    Bytes blob;
    Fill(blob, "abcde");
    size_t inserted = 99;
    // Position 6 is past the 5-byte data, so the insert fails and reports 0 inserted. Position 5,
    // the end, is accepted.
    EXPECT_EQ(blob.InsertB(6, 2, &inserted), nullptr);
    EXPECT_EQ(inserted, 0u);
    unsigned char* gap = blob.InsertB(5, 2, &inserted);
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(inserted, 2u);
    // The test expects the inserted gap to be zero-filled.
    EXPECT_EQ(Text(blob), std::string("abcde\0\0", 7));
    gap = blob.InsertB(1, 1, &inserted);
    *gap = 'X';
    EXPECT_EQ(Text(blob), std::string("aXbcde\0\0", 8));
    // RemoveIdxB takes a from/to pair with the end excluded, so 6..8 removes 2 bytes. RemoveB
    // takes a position and a count.
    EXPECT_EQ(blob.RemoveIdxB(6, 8), 2u);
    EXPECT_EQ(blob.RemoveB(1, 1), 1u);
    EXPECT_EQ(Text(blob), "abcde");

    struct Case {
        size_t from;
        size_t to;
        size_t removed;
        const char* left;
    };
    // The end is clipped to the data size (2..100 removes 3 bytes). A start at the end, an empty
    // range, or an end before the start removes nothing.
    const Case idx[] = {
        {2, 100, 3, "ab"}, {5, 6, 0, "abcde"}, {0, 0, 0, "abcde"}, {1, 3, 2, "ade"}, {3, 2, 0, "abcde"}};
    for (const Case& c : idx) {
        Bytes b;
        Fill(b, "abcde");
        EXPECT_EQ(b.RemoveIdxB(c.from, c.to), c.removed) << c.from << ".." << c.to;
        EXPECT_EQ(Text(b), c.left);
        EXPECT_EQ(FooterOf(b), 0u);
    }
    EXPECT_EQ(blob.RemoveB(2, 0), 0u);
    EXPECT_EQ(blob.RemoveB(3, 100), 2u);
    EXPECT_EQ(Text(blob), "abc");

    Fill(blob, "abcde");
    char buffer[10] = {};
    // Only the 2 bytes left after index 3 are copied. A start at the size, or a null buffer, reads
    // 0 bytes.
    EXPECT_EQ(blob.ReadIdxB(3, buffer, 10), 2u);
    EXPECT_STREQ(buffer, "de");
    EXPECT_EQ(blob.ReadIdxB(5, buffer, 10), 0u);
    EXPECT_EQ(blob.ReadIdxB(0, nullptr, 10), 0u);
}

TEST_F(BlobTest, ResizeBlockReplacesARange)
{
    Bytes blob;
    Fill(blob, "abcdef");
    long delta = 0;
    // The 2 bytes at 1..3 become a 4-byte hole, so delta is +2. The caller fills the hole through
    // the returned pointer.
    char* at = reinterpret_cast<char*>(blob.ResizeBlockB(1, 2, 4, &delta));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(delta, 2);
    std::memcpy(at, "WXYZ", 4);
    EXPECT_EQ(Text(blob), "aWXYZdef");
    // Replacing the 4 bytes at 1 with 1 byte gives a delta of -3. The byte that is kept still
    // holds 'W' until it is overwritten.
    at = reinterpret_cast<char*>(blob.ResizeBlockB(1, 4, 1, &delta));
    EXPECT_EQ(delta, -3);
    *at = 'Q';
    EXPECT_EQ(Text(blob), "aQdef");
    // With 5 bytes of data, 4 + 3 = 7 runs past the end, so the call returns null and delta is set
    // to 0.
    EXPECT_EQ(blob.ResizeBlockB(4, 3, 1, &delta), nullptr); // the old range would leave the data
    EXPECT_EQ(delta, 0);
}

TEST_F(BlobTest, SetAndAppendWithNullSourceDoNothing)
{
    Bytes blob;
    Fill(blob, "abc");
    // A null source is a no-op that still returns the data pointer, not null.
    EXPECT_EQ(blob.Set(nullptr, 2), blob.Data());
    EXPECT_EQ(blob.Append(nullptr, 2), blob.Data());
    EXPECT_EQ(Text(blob), "abc");
}

TEST_F(BlobTest, AppendingItsOwnDataDoublesItEvenWhenTheBlockMoves)
{
    PlainTestBytes blob;
    std::string text(36, 'a');
    text[0] = 'S';
    Fill(blob, text.c_str());
    // 36 data bytes plus 28 bytes of overhead fill the 64-byte block, so appending must move the
    // block while the source points into it.
    ASSERT_EQ(blob.CapacityB(), 36u); // full: the append must reallocate
    ASSERT_NE(blob.Append(blob.Data(), blob.DataSizeB()), nullptr);
    EXPECT_EQ(Text(blob), text + text);
    EXPECT_EQ(FooterOf(blob), 0u);

    // A source inside the own data is read from where it lies after the move.
    Bytes small;
    Fill(small, "0123456789");
    small.SetCapacityB(10);
    // SetCapacityB(10) leaves no free room, so the source range 5..10 must be read from the moved
    // block. The result is "0123456789" plus "56789".
    ASSERT_NE(small.Append(static_cast<char*>(small.Data()) + 5, 5), nullptr);
    EXPECT_EQ(Text(small), "012345678956789");
}

TEST_F(BlobTest, AttachMovesTheBlockAndItsAllocator)
{
    PlainTestBytes source;
    Fill(source, "payload");
    Bytes target;
    Fill(target, "old");
    void* block = source.Data();
    // The target drops its own CRT block and takes the test-allocated block together with that
    // block's allocator.
    target.Attach(source);
    EXPECT_EQ(target.Data(), block);
    EXPECT_EQ(Text(target), "payload");
    EXPECT_EQ(target.BlobAllocator(), CBlobAllocatorT<CTestAllocator>::GetAllocatorInstance());
    EXPECT_EQ(source.CapacityB(), 0u);
    // The emptied source keeps its allocator; only the block moved.
    EXPECT_EQ(source.BlobAllocator(), CBlobAllocatorT<CTestAllocator>::GetAllocatorInstance());
    EXPECT_EQ(CTestAllocator::stLive, 1);
    target.Free(); // returns the block to its own allocator
    EXPECT_EQ(CTestAllocator::stLive, 0);
    EXPECT_EQ(target.BlobAllocator(), CBlobAllocatorT<CTestAllocator>::GetAllocatorInstance());

    PlainTestBytes freed;
    Fill(freed, "x");
    PlainTestBytes holder;
    Fill(holder, "y");
    // The holder's "y" block is released on Attach, so only the "x" block stays alive.
    holder.Attach(freed);
    EXPECT_EQ(CTestAllocator::stLive, 1) << "the attaching blob's old block is released";
}

TEST_F(BlobTest, AttachOfItselfKeepsTheBlock)
{
    Bytes blob;
    Fill(blob, "keep");
    // Attaching a blob to itself must not free the block it is about to keep.
    blob.Attach(blob);
    EXPECT_EQ(Text(blob), "keep");
}

TEST_F(BlobTest, FooterIsZeroAfterEverySizeChange)
{
    Bytes blob;
    Fill(blob, "abcdefghij");
    // The footer is overwritten on purpose, so each following size change has to rewrite it.
    std::memset(static_cast<char*>(blob.Data()) + 10, 'z', 4); // spoil the footer
    blob.ResizeDataB(4);
    EXPECT_EQ(FooterOf(blob), 0u);
    blob.ResizeDataB(30);
    EXPECT_EQ(FooterOf(blob), 0u);
    blob.SetCapacityB(7);
    EXPECT_EQ(FooterOf(blob), 0u);
    blob.RemoveB(0, 2);
    EXPECT_EQ(FooterOf(blob), 0u);
}

TEST_F(BlobTest, TypedCountsAreInItems)
{
    Wide blob;
    // Item counts are multiplied by sizeof(wchar_t). The test expects 4 bytes per item, so 4 items
    // take 16 bytes and a 36-byte room holds 9 items.
    ASSERT_NE(blob.Set(L"wide", 4), nullptr);
    EXPECT_EQ(blob.DataSize(), 4u);
    EXPECT_EQ(blob.DataSizeB(), 16u);
    EXPECT_EQ(blob.Capacity(), 36u / 4);
    blob.Append(L'!');
    EXPECT_EQ(std::wstring(blob.Data()), L"wide!");
    size_t inserted = 0;
    wchar_t* gap = blob.Insert(0, 2, &inserted);
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(inserted, 2u);
    gap[0] = L'<';
    gap[1] = L'>';
    long delta = 0;
    // "<>wide!" keeps one of the two items at 0, the '<', so delta is -1. RemoveIdx(1, 2) then
    // drops the 'w'.
    blob.ResizeBlock(0, 2, 1, &delta);
    EXPECT_EQ(delta, -1);
    EXPECT_EQ(blob.RemoveIdx(1, 2), 1u);
    EXPECT_EQ(std::wstring(blob.Data(), blob.DataSize()), L"<ide!");
    wchar_t out[3] = {};
    // Only 2 items remain after index 3 of "<ide!". The third slot of out stays zero and
    // terminates the string.
    EXPECT_EQ(blob.ReadIdx(3, out, 5), 2u);
    EXPECT_EQ(std::wstring(out), L"e!");
}

TEST_F(BlobTest, FindWithinTheData)
{
    Bytes blob;
    Fill(blob, "abcabcab");
    struct Case {
        const char* pattern;
        size_t start;
        bool found;
        size_t pos;
    };
    // A match must lie fully inside the data: "abc" from 4 would need bytes 6..9 of 8. A start
    // equal to the size finds nothing.
    const Case cases[] = {
        {"abc", 0, true, 0}, {"abc", 1, true, 3}, {"abc", 4, false, 0}, // "ab" at 6 is cut off by the end
        {"cab", 0, true, 2}, {"b", 7, true, 7},   {"b", 8, false, 0},   {"abcabcabc", 0, false, 0}, {"x", 0, false, 0},
    };
    for (const Case& c : cases) {
        size_t pos = 99;
        EXPECT_EQ(blob.Find(c.pattern, std::strlen(c.pattern), c.start, &pos), c.found) << c.pattern << " @" << c.start;
        if (c.found) {
            EXPECT_EQ(pos, c.pos) << c.pattern;
        }
    }
    // A null or empty pattern is never found; the out-position may be null.
    EXPECT_FALSE(blob.Find(nullptr, 1, 0, nullptr));
    EXPECT_FALSE(blob.Find("a", 0, 0, nullptr));
    EXPECT_TRUE(blob.Find("a", 1, 0, nullptr));
}

TEST_F(BlobTest, ReplaceTable)
{
    struct Case {
        const char* text;
        const char* find;
        const char* repl;
        size_t start;
        size_t count;
        long replaced;
        const char* result;
    };
    // count limits the range that begins at start, and an occurrence must end inside it.
    // Replacements are not searched again. A start equal to the size replaces 0, a start past it
    // returns -1, and an empty pattern also returns -1.
    const Case cases[] = {
        {"xyxy", "xy", "z", 0, kMax, 2, "zz"},
        {"aaa", "a", "aa", 0, 3, 3, "aaaaaa"}, // replacements are not searched again
        {"abab", "ab", "", 0, 4, 2, ""},
        {"abcabc", "abc", "X", 1, kMax, 1, "abcX"},
        {"abcabc", "abc", "X", 0, 5, 1, "Xabc"}, // the second occurrence leaves the range
        {"abcabc", "abc", "XYZW", 0, 6, 2, "XYZWXYZW"},
        {"abc", "b", "B", 3, 5, 0, "abc"},
        {"abc", "b", "B", 4, 5, -1, "abc"},
        {"abc", "", "B", 0, 5, -1, "abc"},
        {"a.b.c", ".", "::", 0, kMax, 2, "a::b::c"},
    };
    for (const Case& c : cases) {
        Bytes blob;
        blob.Set(c.text, std::strlen(c.text));
        EXPECT_EQ(blob.Replace(c.find, std::strlen(c.find), c.repl, std::strlen(c.repl), c.start, c.count), c.replaced)
            << c.text << " " << c.find << "->" << c.repl;
        EXPECT_EQ(Text(blob), c.result) << c.text << " " << c.find << "->" << c.repl;
        EXPECT_EQ(FooterOf(blob), 0u);
    }
}

TEST_F(BlobTest, NonThrowingAllocatorFailureKeepsTheBlob)
{
    PlainTestBytes empty;
    {
        CFailAfter fail(0);
        // The allocation fails with no block there yet, and the blob stays on the shared empty
        // header with capacity 0.
        EXPECT_EQ(empty.ResizeDataB(5), nullptr);
        EXPECT_FALSE(empty.SmartAlloc(5, false));
    }
    EXPECT_EQ(empty.CapacityB(), 0u);

    PlainTestBytes blob;
    Fill(blob, "contents");
    void* data = blob.Data();
    {
        CFailAfter fail(0);
        EXPECT_EQ(blob.GrowDataB(100), nullptr);
        EXPECT_EQ(blob.EnsureFreeSpcB(100), nullptr);
        EXPECT_EQ(blob.Append("more than fits in the block we have", 35), nullptr);
        EXPECT_EQ(blob.InsertB(0, 100, nullptr), nullptr);
        // Even shrinking to 3 reports failure, so a shrink goes through the allocator as well.
        EXPECT_EQ(blob.SetCapacityB(3), nullptr);
        EXPECT_FALSE(blob.SmartRealloc(200, false));
    }
    // After all six failures the original block, text and footer are unchanged.
    EXPECT_EQ(blob.Data(), data);
    EXPECT_EQ(Text(blob), "contents");
    EXPECT_EQ(FooterOf(blob), 0u);
}

TEST_F(BlobTest, ThrowingAllocatorFailureLeavesTheBlobAsItWas)
{
    ThrowingTestBytes blob;
    Fill(blob, "contents");
    void* data = blob.Data();
    {
        CFailAfter fail(0);
        // The throwing wrapper turns the same failures into std::bad_alloc, thrown before the blob
        // is changed.
        EXPECT_THROW(blob.GrowDataB(100), std::bad_alloc);
        EXPECT_THROW(blob.Append("more than fits in the block we have", 35), std::bad_alloc);
        EXPECT_THROW(blob.InsertB(2, 100, nullptr), std::bad_alloc);
        EXPECT_THROW(blob.ResizeBlockB(0, 1, 200, nullptr), std::bad_alloc);
        EXPECT_THROW(blob.Replace("o", 1, std::string(100, 'O').c_str(), 100, 0, kMax), std::bad_alloc);
    }
    EXPECT_EQ(blob.Data(), data);
    EXPECT_EQ(Text(blob), "contents");
    EXPECT_EQ(FooterOf(blob), 0u);
}

TEST_F(BlobTest, SizesThatWouldWrapAreRefused)
{
    PlainTestBytes plain;
    Fill(plain, "abc");
    // Sizes whose 28-byte overhead or item scaling would wrap size_t are refused before the
    // allocator is reached.
    EXPECT_EQ(plain.ResizeDataB(kMax), nullptr);
    EXPECT_EQ(plain.ResizeDataB(kMax - 20), nullptr);
    EXPECT_EQ(plain.EnsureFreeSpcB(kMax - 1), nullptr);
    EXPECT_EQ(plain.GrowDataB(std::numeric_limits<long>::max()), nullptr);
    EXPECT_EQ(plain.Append("x", kMax - 1), nullptr);
    EXPECT_EQ(Text(plain), "abc");

    ThrowingTestBytes throwing;
    Fill(throwing, "abc");
    EXPECT_THROW(throwing.ResizeDataB(kMax), std::bad_alloc);
    EXPECT_THROW(throwing.EnsureFreeSpcB(kMax - 2), std::bad_alloc);
    EXPECT_THROW(throwing.InsertB(0, kMax - 1, nullptr), std::bad_alloc);
    EXPECT_THROW(throwing.SmartAlloc(kMax - 10, true), std::bad_alloc);
    EXPECT_EQ(Text(throwing), "abc");

    CBlobT<wchar_t, CTestAllocator> wide;
    EXPECT_EQ(wide.ResizeData(kMax / 2), nullptr); // items times four would wrap
    EXPECT_EQ(wide.GrowData(std::numeric_limits<long>::max() / 2), nullptr);
    // SetUp cleared the counters, so the two allocations counted come from the two Fill calls, and
    // none of the oversized requests reached the allocator.
    EXPECT_EQ(CTestAllocator::stAllocations, 2) << "only the two Fill calls reached the heap";
}

} // namespace
} // namespace opl
