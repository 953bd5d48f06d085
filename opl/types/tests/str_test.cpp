/*
 * Tests CStrT, a string on top of the blob block. A character policy from StrApi.h decides length,
 * formatting, comparison and search, and an allocator decides whether running out of memory throws
 * or makes the operation return false or 0. The explicit instantiations compile every member for
 * the policy and allocator pairs in use. The tests cover indexing errors, self-aliasing in
 * assignment, appends and moves, index and range rules for edits and searches, case-insensitive
 * views, the sizing and retry of formatting, and the state a string is left in when allocation or
 * conversion fails.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "opl/errinfo/RetCode.h"
#include "opl/testing/TestAllocator.h"
#include "opl/types/Str.h"

namespace opl {

// Every operation compiles for the instances in use.
template class CStrT<CStrApiWS, CThrowAllocatorT<CCrtAllocator>>;
// Explicit instantiation compiles members that no test calls, so a template error cannot hide in
// an unused member.
template class CStrT<CStrApiAS, CThrowAllocatorT<CCrtAllocator>>;
template class CStrT<CStrApiWS, CCrtAllocator>;
template class CStrT<CStrApiAS, CCrtAllocator>;

namespace {

using test::CFailAfter;
using test::CTestAllocator;
using TestStrW = CStrT<CStrApiWS, CTestAllocator>;
using TestStrA = CStrT<CStrApiAS, CTestAllocator>;
using ThrowingTestStrA = CStrT<CStrApiAS, CThrowAllocatorT<CTestAllocator>>;

// Used as the whole-string start for ReverseFind and as the count for Replace.
constexpr size_t kWhole = std::numeric_limits<size_t>::max();

// Uses Length rather than the terminator, so embedded nulls take part in comparisons.
std::wstring W(const CStrW& s)
{
    return std::wstring(s.Get(), s.Length());
}

TEST(Str, DefaultStringIsEmptyAndIndexingThrowsOutOfRange)
{
    CStrW s;
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s.Get(), L"");
    try {
        (void)s[0];
        FAIL() << "no exception";
    } catch (const RetCodeFull& thrown) {
        // Indexing at or past the length throws RetCodeFull carrying O_E_OUT_OF_RANGE, and the
        // dump names the operator.
        EXPECT_EQ(thrown.Num(), O_E_OUT_OF_RANGE);
        EXPECT_NE(std::wstring(thrown.Dump()).find(L"in CStr::operator[]"), std::wstring::npos);
    }
    CStrA a("ab");
    EXPECT_EQ(a[1], 'b');
    // Index 2 of "ab" would be the terminator, and that also throws.
    EXPECT_THROW((void)a[2], RetCodeFull);
}

TEST(Str, ConstructionAndAssignment)
{
    CStrW fromNull(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(fromNull.IsEmpty());
    // The counted constructor keeps the embedded null and the full length of 5.
    CStrW counted(L"ab\0cd", 5);
    EXPECT_EQ(counted.Length(), 5u);
    EXPECT_EQ(W(counted), std::wstring(L"ab\0cd", 5));

    CStrW copy(counted);
    EXPECT_EQ(W(copy), W(counted));
    // Copying allocates a separate buffer instead of sharing one.
    EXPECT_NE(copy.Get(), counted.Get());

    CStrW s(L"text");
    // Assigning null leaves the text as it was instead of emptying it.
    s = static_cast<const wchar_t*>(nullptr);
    EXPECT_EQ(W(s), L"text");
    s = s.Get();
    EXPECT_EQ(W(s), L"text");
    // The source lies inside the buffer being overwritten, yet the result is its tail "xt".
    s.Set(s.Get() + 2); // a tail of the own text
    EXPECT_EQ(W(s), L"xt");
}

TEST(Str, SelfAssignmentAndSelfMoveKeepTheText)
{
    CStrW s(L"keep me");
    const CStrW& alias = s;
    // Every form of self-assignment, move or Set has to keep the text, even though each one would
    // normally release the target's buffer first.
    s = alias;
    EXPECT_EQ(W(s), L"keep me");
    s <<= alias;
    EXPECT_EQ(W(s), L"keep me");
    s = std::move(s);
    EXPECT_EQ(W(s), L"keep me");
    s.Set(s);
    EXPECT_EQ(W(s), L"keep me");
}

TEST(Str, MovingLeavesTheSourceEmpty)
{
    CStrW source(L"moved text");
    const wchar_t* buffer = source.Get();
    CStrW target(L"old");
    const CStrW& constSource = source;
    // <<= moves even from a const reference: the target takes the source's buffer and the source
    // ends up empty.
    target <<= constSource;
    EXPECT_EQ(W(target), L"moved text");
    EXPECT_EQ(target.Get(), buffer);
    EXPECT_TRUE(source.IsEmpty());

    // Tmp() hands the buffer to a temporary object, and constructing from that temporary takes the
    // same buffer.
    CStrW viaTmp(target.Tmp());
    EXPECT_TRUE(target.IsEmpty());
    EXPECT_EQ(viaTmp.Get(), buffer);
    auto tmp = viaTmp.Tmp();
    CStrW other;
    other.Set(tmp);
    EXPECT_EQ(other.Get(), buffer);
    // Set already took the buffer out of tmp, so tmp is empty when it is detached.
    EXPECT_EQ(tmp.Detach().DataSize(), 0u);
}

TEST(Str, AppendToItself)
{
    CStrW s(L"abc");
    // Appending the string's own buffer through a raw pointer leaves "abc" unchanged, while
    // appending the string object on the next line doubles it.
    s.Append(s.Get());
    EXPECT_EQ(W(s), L"abc");
    s.Append(s);
    EXPECT_EQ(W(s), L"abcabc");
    s.Append(L'!');
    // A count of 1 takes only the '?'.
    s.Append(L"?!", 1);
    EXPECT_EQ(W(s), L"abcabc!?");
    s.Append(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(W(s + L"+" + CStrW(L"x")), L"abcabc!?+x");

    // Doubling a full block moves it; the copy must come from the new place.
    CStrA full(std::string(36, 'q').c_str());
    // 36 narrow characters fill the 64-byte block, so the doubling append must read from the moved
    // block.
    ASSERT_EQ(full.Capacity(), 36u);
    full.Append(full);
    EXPECT_EQ(std::string(full.Get()), std::string(72, 'q'));
}

TEST(Str, InsertRemoveTrim)
{
    CStrW s(L"bcd");
    EXPECT_EQ(s.Insert(0, L'a'), 1u);
    EXPECT_EQ(s.Insert(s.Length(), L'e'), 1u);
    // Insertion is allowed at the length but not past it, and the refused insert returns 0.
    EXPECT_EQ(s.Insert(s.Length() + 1, L'x'), 0u);
    EXPECT_EQ(s.Insert(2, L"XY", 2), 2u);
    EXPECT_EQ(W(s), L"abXYcde");
    EXPECT_EQ(s.Remove(2, 2), 2u);
    EXPECT_EQ(s.Remove(2, 0), 0u);
    // The range is clipped to the end of the string, and a start past the end removes nothing.
    EXPECT_EQ(s.RemoveIdx(3, 100), 2u);
    EXPECT_EQ(s.RemoveIdx(3, 4), 0u);
    EXPECT_EQ(W(s), L"abc");

    CStrW t(L" \t \tword\t ");
    // Trimming returns the number of characters removed. A null set removes nothing, and trimming
    // a string made only of set characters empties it.
    EXPECT_EQ(t.TrimLeft(L" \t"), 4u);
    EXPECT_EQ(t.TrimRight(L" \t"), 2u);
    EXPECT_EQ(W(t), L"word");
    EXPECT_EQ(t.TrimLeft(nullptr), 0u);
    CStrW only(L" \t ");
    EXPECT_EQ(only.Trim(L" \t"), 3u);
    EXPECT_TRUE(only.IsEmpty());
}

TEST(Str, SizeOperations)
{
    CStrW s(L"abcde");
    // Shrinking the capacity cuts the text and writes a terminator at the new end.
    EXPECT_TRUE(s.SetCapacity(2));
    EXPECT_EQ(W(s), L"ab");
    EXPECT_EQ(s.Get()[2], L'\0');
    EXPECT_EQ(s.Capacity(), 2u);
    s.Empty();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Capacity(), 2u) << "Empty keeps the buffer";
    s.Free();
    EXPECT_EQ(s.Capacity(), 0u);

    CStrA a;
    // A string with no buffer has nothing to scan, so the call returns false.
    EXPECT_FALSE(a.ResizeToFirstNullChar()); // no buffer
    a.EnsureCapacity(20);
    std::strcpy(a.Get(), "written");
    // After text is written into the buffer directly, the length is recomputed from the first
    // null.
    EXPECT_TRUE(a.ResizeToFirstNullChar());
    EXPECT_EQ(std::string(a.Get()), "written");
    EXPECT_EQ(a.Length(), 7u);
    CStrA exact("abc");
    exact.SetCapacity(3);
    // No null lies inside the exact capacity of 3, so the length cannot be taken and the call
    // returns false.
    EXPECT_FALSE(exact.ResizeToFirstNullChar()); // fills its capacity exactly
}

TEST(Str, Queries)
{
    CStrA a("Hello world");
    EXPECT_EQ(a.Find("World"), -1) << "narrow Find is case-sensitive";
    EXPECT_EQ(a.Find("world"), 6);
    EXPECT_EQ(a.Find('o'), 4);
    // Find returns the position as a long, with -1 for not found. An empty pattern matches at 0.
    EXPECT_EQ(a.Find(""), 0);

    CStrW w(L"/usr/lib");
    struct FindCase {
        wchar_t ch;
        size_t start;
        long at;
    };
    for (const FindCase& c :
         {FindCase{L'/', 0, 0}, FindCase{L'/', 1, 4}, FindCase{L'b', 8, -1}, FindCase{L'z', 0, -1}}) {
        EXPECT_EQ(w.Find(c.ch, c.start), c.at) << static_cast<int>(c.ch) << " @" << c.start;
    }
    EXPECT_EQ(w.Find(L"lib", 2), 5);
    EXPECT_EQ(w.Find(L"lib", 8), -1);
    EXPECT_EQ(w.Find(CStrW(L"usr")), 1);
    EXPECT_EQ(w.ReverseFind(L'/', kWhole), 4);
    // ReverseFind searches backwards from the given index with that index included, so a search
    // from 3 finds the '/' at 0. kWhole searches the whole string.
    EXPECT_EQ(w.ReverseFind(L'/', 3), 0);
    EXPECT_EQ(CStrW(L"/path").ReverseFind(L'/', kWhole), 0);
    EXPECT_EQ(CStrW(L"path").ReverseFind(L'/', kWhole), -1);
    EXPECT_EQ(w.IndexOf(w.Get() + 3), 3);
    EXPECT_EQ(w.IndexOf(nullptr), -1);
    // A pointer at the capacity is outside the string, and so is any pointer into an empty string
    // without a block; both give -1.
    EXPECT_EQ(w.IndexOf(w.Get() + w.Capacity()), -1);
    EXPECT_EQ(CStrW().IndexOf(CStrW().Get()), -1);
}

TEST(Str, SubStrings)
{
    CStrW s(L"abcde");
    struct Case {
        size_t a;
        size_t b;
        const wchar_t* sub;
        const wchar_t* idx;
    };
    // SubStr takes a start and a count, while SubStrIdx takes a start and an end that is excluded.
    // Both clip to the length, and an end before the start gives an empty string: 3,2 is "de" as a
    // count but empty as an index pair.
    const Case cases[] = {
        {2, 100, L"cde", L"cde"}, {5, 1, L"", L""}, {3, 2, L"de", L""}, {0, 0, L"", L""}, {1, 3, L"bcd", L"bc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(W(s.SubStr(c.a, c.b)), c.sub) << c.a << "," << c.b;
        EXPECT_EQ(W(s.SubStrIdx(c.a, c.b)), c.idx) << c.a << "," << c.b;
    }
    EXPECT_EQ(W(CStrW(L"abcd").Right(10)), L"abcd");
    EXPECT_EQ(W(s.Right(2)), L"de");
    EXPECT_EQ(W(s.Right(0)), L"");
}

TEST(Str, ReplaceCharsAndTexts)
{
    CStrA a("a-b-c");
    // Only the '-' at 3 lies in the range starting at 2. A start equal to the length replaces 0,
    // and a start past it returns -1.
    EXPECT_EQ(a.ReplaceChar('-', '+', 2, 100), 1);
    EXPECT_EQ(std::string(a.Get()), "a-b+c");
    EXPECT_EQ(a.ReplaceChar('-', '+', a.Length(), 1), 0);
    EXPECT_EQ(a.ReplaceChar('-', '+', a.Length() + 1, 1), -1);
    EXPECT_EQ(a.ReplaceCharAll('-', '+'), 1);
    EXPECT_EQ(std::string(a.Get()), "a+b+c");
    // Each replacement grows the text by 2, so the 5 characters become 9.
    EXPECT_EQ(a.Replace("+", 1, "<=>", 3, 0, kWhole), 2);
    EXPECT_EQ(std::string(a.Get()), "a<=>b<=>c");
    EXPECT_EQ(a.Length(), 9u);
}

TEST(Str, Comparisons)
{
    EXPECT_EQ(CStrW(L"word").Compare(L"word"), 0);
    EXPECT_LT(CStrW(L"abc").Compare(CStrW(L"abd")), 0);
    EXPECT_GT(CStrW(L"b").Compare(nullptr), 0);
    EXPECT_TRUE(CStrW(L"abc") < CStrW(L"abd"));
    EXPECT_TRUE(CStrA("abc") == "abc");

    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    };
    // Case-insensitive compare goes by upper-case forms. When one text is a prefix of the other,
    // the longer one is greater, so "word" is less than "WORDS".
    const Case cases[] = {
        {L"word", L"WORD", 0}, {L"word", L"WORDS", -1}, {L"Words", L"word", 1}, {L"abc", L"ABD", -1}, {L"", L"", 0},
    };
    for (const Case& c : cases) {
        CStrW a(c.a);
        int result = a.CaseInsensitive().Compare(c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << "'" << a.Get() << "' vs '" << c.b << "'";
    }
    CStrW word(L"Word");
    EXPECT_TRUE(word.CaseInsensitive() == L"wORD");
    EXPECT_TRUE(word.CaseInsensitive() == CStrWI(L"WORD"));
    // The plain string compares case-sensitively; only the CaseInsensitive() view ignores case.
    EXPECT_FALSE(word == L"WORD");
    EXPECT_EQ(CStrA("Section").CaseInsensitive().Compare("SECTION"), 0);
    const CStrA constant("KEY");
    EXPECT_TRUE(constant.CaseInsensitive() == "key");
}

TEST(StrFormat, FirstRoomFollowsTheFormatLength)
{
    TestStrW wide;
    // The 8-character format gets a 64-byte first block. Its 36 bytes of room hold 9 wide or 36
    // narrow characters.
    ASSERT_TRUE(wide.Format(L"%d-%d-%d", 1, 2, 3)); // 8 characters fit a 64-byte block
    EXPECT_STREQ(wide.Get(), L"1-2-3");
    EXPECT_EQ(CTestAllocator::stLastSize, 64u);
    EXPECT_EQ(wide.Capacity(), 9u);

    CStrA narrow;
    narrow.Format("%d-%d-%d", 1, 2, 3);
    EXPECT_EQ(narrow.Capacity(), 36u);
}

TEST(StrFormat, LongArgumentsAreFormattedWhole)
{
    // The lengths sit on both sides of the 36-character first room, and the largest is far beyond
    // it, so formatting has to grow and retry until the whole argument fits.
    for (size_t length : {35u, 36u, 37u, 500u, 5000u, 300000u}) {
        std::string arg(length, 'n');
        arg.back() = 'E';
        std::wstring wideArg(length, L'w');
        wideArg.back() = L'E';

        CStrA narrow;
        ASSERT_TRUE(narrow.Format("%s", arg.c_str()));
        EXPECT_EQ(narrow.Length(), length);
        EXPECT_EQ(std::string(narrow.Get()), arg);

        CStrW wide;
        ASSERT_TRUE(wide.Format(L"[%ls]", wideArg.c_str()));
        EXPECT_EQ(wide.Length(), length + 2);
        EXPECT_EQ(W(wide), L"[" + wideArg + L"]");

        CStrW mixed(L"pre:");
        // In a wide format, %s takes a narrow argument, which is converted while formatting.
        ASSERT_TRUE(mixed.FormatAdd(L"%s", arg.c_str()));
        EXPECT_EQ(mixed.Length(), length + 4);
        EXPECT_EQ(mixed.Get()[mixed.Length() - 1], L'E');
    }
}

TEST(StrFormat, WideAndNarrowArgumentMixes)
{
    struct WideCase {
        const wchar_t* format;
        const wchar_t* expected;
    };
    const WideCase wideCases[] = {
        {L"%s", L"narrow"},
        {L"%hs", L"narrow"},
        {L"%ls", L"wide"},
        {L"%hs: %ls", L"narrow: wide"},
        {L"PI: 0x%04hX", L"PI: 0x1009"},
        {L"<%hd>", L"<-1>"},
    };
    for (const WideCase& c : wideCases) {
        CStrW s;
        // Each format is given an argument of the type its conversion expects.
        if (std::wcsstr(c.format, L"0x") != nullptr) {
            s.Format(c.format, static_cast<unsigned short>(0x1009));
        } else if (std::wcsstr(c.format, L"%hd") != nullptr) {
            s.Format(c.format, static_cast<short>(-1));
        } else if (std::wcsstr(c.format, L"%hs: %ls") != nullptr) {
            s.Format(c.format, "narrow", L"wide");
        } else if (std::wcsstr(c.format, L"%ls") != nullptr) {
            s.Format(c.format, L"wide");
        } else {
            s.Format(c.format, "narrow");
        }
        EXPECT_EQ(W(s), c.expected) << c.format;
    }

    CStrA narrow;
    narrow.Format("%s|%ls|%c", "n", L"w", 'c');
    EXPECT_EQ(std::string(narrow.Get()), "n|w|c");

    CStrW fromObject;
    fromObject.Format(CStrW(L"%ls=%d"), L"x", 7);
    EXPECT_EQ(W(fromObject), L"x=7");
}

TEST(StrFormat, AddAppendsAndNullFormats)
{
    CStrW s(L"a");
    s.FormatAdd(L"%d", 1);
    s.FormatAdd(L"%ls", L"b");
    EXPECT_EQ(W(s), L"a1b");
    // A null format fails. FormatAdd keeps the text, while Format empties the string before it
    // checks the format.
    EXPECT_FALSE(s.FormatAdd(static_cast<const wchar_t*>(nullptr)));
    EXPECT_EQ(W(s), L"a1b");
    EXPECT_FALSE(s.Format(static_cast<const wchar_t*>(nullptr)));
    EXPECT_TRUE(s.IsEmpty());
    CStrA empty;
    // A result of zero length is still a success.
    EXPECT_TRUE(empty.Format("%s", ""));
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(StrFormat, UnconvertibleArgumentEndsTheRetryWithTheTextUnchanged)
{
    // In the "C" locale a narrow byte above 0x7F cannot become a wide character.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = previous != nullptr ? previous : "C";
    std::setlocale(LC_CTYPE, "C");

    CStrW s(L"kept");
    // Wide formatting returns a negative value both for too little room and for a conversion
    // error, so the retry has to stop rather than keep growing. The text and its terminator must
    // stay as they were.
    EXPECT_FALSE(s.FormatAdd(L"%s", "caf\xE9"));
    EXPECT_EQ(W(s), L"kept");
    EXPECT_EQ(s.Get()[s.Length()], L'\0');

    CStrA a("kept");
    EXPECT_FALSE(a.FormatAdd("%ls", L"caf\x00E9"));
    EXPECT_STREQ(a.Get(), "kept");

    // A malformed wide format fails at any room; it must not grow the string first.
    CStrW malformed(L"kept");
    size_t capacity = malformed.Capacity();
    // A malformed format fails at any size of room, and the capacity must not grow.
    EXPECT_FALSE(malformed.FormatAdd(L"abc%"));
    EXPECT_EQ(W(malformed), L"kept");
    EXPECT_EQ(malformed.Capacity(), capacity);

    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(StrOutOfMemory, NonThrowingStringsLeaveTheOperationUndone)
{
    // The counters are reset so that stLive at the end counts only strings made in this test.
    CTestAllocator::Reset();
    {
        TestStrW s(L"start");
        std::wstring longText(200, L'x');
        {
            CFailAfter fail(0);
            EXPECT_FALSE(s.Append(longText.c_str()));
            EXPECT_FALSE(s.FormatAdd(L"%ls", longText.c_str()));
            EXPECT_FALSE(s.Format(L"%ls", longText.c_str()));
        }
        EXPECT_TRUE(s.IsEmpty()) << "Format empties the string before it formats";
        EXPECT_EQ(s.Get()[0], L'\0');

        s.Set(L"start");
        {
            CFailAfter fail(0);
            EXPECT_FALSE(s.FormatAdd(L"%ls", longText.c_str()));
            // A failed Insert returns 0 inserted, and a failed Set keeps the old text.
            EXPECT_EQ(s.Insert(0, longText.c_str(), longText.size()), 0u);
            EXPECT_FALSE(s.Set(longText.c_str()));
        }
        EXPECT_STREQ(s.Get(), L"start");

        // The first room fits, the growth for the long argument fails.
        TestStrA fresh;
        {
            // One allocation succeeds and the next one fails. That is the growth needed after the
            // first room, since 100 characters exceed 36.
            CFailAfter fail(1);
            EXPECT_FALSE(fresh.FormatAdd("%s", std::string(100, 'y').c_str()));
        }
        EXPECT_TRUE(fresh.IsEmpty());
        EXPECT_EQ(fresh.Get()[0], '\0');
        EXPECT_EQ(fresh.Get()[1], '\0') << "the whole footer is restored";
    }
    EXPECT_EQ(CTestAllocator::stLive, 0);
}

TEST(StrOutOfMemory, ThrowingStringsThrowAndKeepTheirText)
{
    CTestAllocator::Reset();
    {
        ThrowingTestStrA s("start");
        std::string longText(200, 'x');
        CFailAfter fail(0);
        EXPECT_THROW(s.Append(longText.c_str()), std::bad_alloc);
        EXPECT_THROW(s.FormatAdd("%s", longText.c_str()), std::bad_alloc);
        EXPECT_THROW(s.Format("%s", longText.c_str()), std::bad_alloc);
        // A constructor that throws must leave no block behind, which stLive checks below.
        EXPECT_THROW(ThrowingTestStrA copy(longText.c_str()), std::bad_alloc);
        // Format emptied s before its allocation threw, so the text is gone.
        EXPECT_STREQ(s.Get(), "");
    }
    EXPECT_EQ(CTestAllocator::stLive, 0);

    ThrowingTestStrA s("start");
    {
        CFailAfter fail(0);
        // A FormatAdd that throws leaves both the text and its length unchanged.
        EXPECT_THROW(s.FormatAdd("%s", std::string(100, 'z').c_str()), std::bad_alloc);
    }
    EXPECT_STREQ(s.Get(), "start");
    EXPECT_EQ(s.Length(), 5u);
}

} // namespace
} // namespace opl
