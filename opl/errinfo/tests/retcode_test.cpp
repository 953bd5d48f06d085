/*
 * Covers RetCodeFull, a result one pointer wide that holds either a plain code word or, once
 * promoted, a pointer to a shared info object. That object has a reference count and carries the
 * code, a system number, text lines, headers and an unanswered mark. Promotion happens lazily, on
 * the first call that needs more than the code: AddInfo, a nonzero SetSysErr, AddHeader,
 * MarkUnanswered on a failure, AssureInfoObject, or copy-constructing a failure. After that every
 * sharer sees each Set, SetSysErr, AddInfo or Resume made through any of them. If allocation fails
 * during promotion, the word falls back to a plain O_E_NOT_ENOUGH_MEMORY.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "opl/errinfo/RetCode.h"

namespace {

using opl::RetCodeFull;

// Copies the text at once, because the pointer Dump returns is only kept valid until the next
// Dump.
std::wstring DumpOf(const RetCodeFull& rc)
{
    return std::wstring(rc.Dump());
}

TEST(RetCodeFull, IsOneWordAndDefaultsToSuccess)
{
    // The plain code and the info pointer must share this one pointer-sized word.
    static_assert(sizeof(RetCodeFull) == sizeof(void*));
    const RetCodeFull rc;
    EXPECT_TRUE(rc.Succeeded());
    EXPECT_FALSE(rc.Failed());
    EXPECT_EQ(rc.Num(), O_S_OK);
    EXPECT_EQ(rc.SysNum(), 0);
    EXPECT_FALSE(rc.HasInfoObject());
}

// 0x0FFF is the highest success and 0x1000 the lowest failure, even though 0x1000 has no name. A
// plain failure reports system number 14 without an info object, while a plain success reports 0.
TEST(RetCodeFull, SuccessIsBelow0x1000)
{
    const struct {
        std::uint16_t code;
        bool succeeded;
    } cases[] = {
        {0x0000, true},  {0x0001, true},  {0x0002, true},  {0x0FFF, true},
        {0x1000, false}, {0x1001, false}, {0xFFFF, false},
    };
    for (const auto& c : cases) {
        const RetCodeFull rc{RetCodePi(c.code)};
        EXPECT_EQ(rc.Succeeded(), c.succeeded) << std::hex << c.code;
        EXPECT_EQ(rc.Failed(), !c.succeeded) << std::hex << c.code;
        EXPECT_EQ(rc.SysNum(), c.succeeded ? 0 : 14) << std::hex << c.code;
        EXPECT_FALSE(rc.HasInfoObject());
    }
}

TEST(RetCodeFull, SetOperatorsAndComparisons)
{
    RetCodeFull rc;
    rc = O_E_NOT_FOUND;
    EXPECT_TRUE(rc == O_E_NOT_FOUND);
    rc(O_E_TIMEOUT);
    EXPECT_TRUE(rc != O_E_NOT_FOUND);
    // Set returns the result itself, so calls can chain.
    EXPECT_EQ(rc.Set(O_S_FALSE).Num(), O_S_FALSE);
    EXPECT_FALSE(rc.HasInfoObject());
}

TEST(RetCodeFull, PlainFailureGainsTheGeneralSystemErrorOnPromotion)
{
    // Promoting a failure that has no system number stores 14, which the dump shows as Bad
    // address.
    RetCodeFull rc(O_E_FAILURE);
    rc.AddInfo("line");
    EXPECT_TRUE(rc.HasInfoObject());
    EXPECT_EQ(rc.SysNum(), 14);
    EXPECT_EQ(DumpOf(rc), L"PI: 0x1001 - O_E_FAILURE: General unspecified error.\n"
                          L"SYS: 14 - Bad address\n"
                          L"{\n"
                          L"  line\n"
                          L"}\n");
}

TEST(RetCodeFull, PromotedSuccessHasAnEmptyMessage)
{
    const RetCodeFull rc;
    // AssureInfoObject promotes even a const object and returns true when the allocation works.
    EXPECT_TRUE(rc.AssureInfoObject());
    EXPECT_EQ(DumpOf(rc), L"{\n}\n");
    EXPECT_TRUE(rc.Succeeded());
    EXPECT_EQ(rc.SysNum(), 0);
}

// A nonzero number on a success also forces O_E_FAILURE. Zero on a plain result changes nothing
// and does not promote, so a plain failure still reports 14. On a promoted result, zero clears the
// stored number, so O_E_NOT_FOUND then reports 0 instead of 14.
TEST(RetCodeFull, SetSysErrRules)
{
    const struct {
        const char* name;
        RetCodePi start;
        bool promoted;
        int sysErr;
        RetCodePi code;
        int sysNum;
        bool hasInfo;
    } cases[] = {
        {"success gets O_E_FAILURE", O_S_OK, false, ENOENT, O_E_FAILURE, ENOENT, true},
        {"S_FALSE gets O_E_FAILURE", O_S_FALSE, false, ENOENT, O_E_FAILURE, ENOENT, true},
        {"failure keeps its code", O_E_NOT_FOUND, false, ENOENT, O_E_NOT_FOUND, ENOENT, true},
        {"zero on a plain success", O_S_OK, false, 0, O_S_OK, 0, false},
        {"zero on a plain failure", O_E_NOT_FOUND, false, 0, O_E_NOT_FOUND, 14, false},
        {"zero clears the number only", O_E_NOT_FOUND, true, 0, O_E_NOT_FOUND, 0, true},
        {"zero on promoted success", O_S_OK, true, 0, O_S_OK, 0, true},
        {"replaces the general number", O_E_ACCESS_DENIED, true, EACCES, O_E_ACCESS_DENIED, EACCES, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetCodeFull rc(c.start);
        if (c.promoted) {
            ASSERT_TRUE(rc.AssureInfoObject());
        }
        rc.SetSysErr(c.sysErr);
        EXPECT_EQ(rc.Num(), c.code);
        EXPECT_EQ(rc.SysNum(), c.sysNum);
        EXPECT_EQ(rc.HasInfoObject(), c.hasInfo);
    }
}

// Assigning an int acts like SetSysErr: on a success it gives O_E_FAILURE with that number.
TEST(RetCodeFull, AssigningAnIntSetsTheSystemError)
{
    RetCodeFull rc;
    rc = EACCES;
    EXPECT_EQ(rc.Num(), O_E_FAILURE);
    EXPECT_EQ(rc.SysNum(), EACCES);
}

// Copy-constructing a failure promotes the source in place, so both hold one object, and a line or
// number set through the copy appears in the source.
TEST(RetCodeFull, CopyOfAFailurePromotesAndShares)
{
    RetCodeFull source(O_E_NOT_FOUND);
    RetCodeFull copy(source);
    EXPECT_TRUE(source.HasInfoObject());
    EXPECT_TRUE(copy.HasInfoObject());
    copy.AddInfo("added through the copy");
    EXPECT_NE(DumpOf(source).find(L"  added through the copy\n"), std::wstring::npos);

    copy.SetSysErr(EIO);
    EXPECT_EQ(source.SysNum(), EIO);
}

// A success is not promoted by copying and stays a plain word on both sides.
TEST(RetCodeFull, CopyOfASuccessStaysPlain)
{
    const RetCodeFull source(O_S_FALSE);
    const RetCodeFull copy(source);
    EXPECT_FALSE(source.HasInfoObject());
    EXPECT_FALSE(copy.HasInfoObject());
    EXPECT_EQ(copy.Num(), O_S_FALSE);
}

// Unlike copy construction, assignment does not promote a plain source; it shares an object only
// if the source already has one.
TEST(RetCodeFull, AssignmentSharesWithoutPromoting)
{
    const RetCodeFull plain(O_E_NOT_FOUND);
    RetCodeFull target;
    target = plain;
    EXPECT_FALSE(plain.HasInfoObject());
    EXPECT_FALSE(target.HasInfoObject());
    EXPECT_EQ(target.Num(), O_E_NOT_FOUND);

    RetCodeFull promoted(O_E_NOT_FOUND);
    promoted.AddInfo("first");
    target = promoted;
    target.AddInfo("second");
    EXPECT_NE(DumpOf(promoted).find(L"  first\n  second\n"), std::wstring::npos);

    // Self-assignment must keep the object and not release it.
    target = target;
    EXPECT_TRUE(target.HasInfoObject());
    EXPECT_EQ(target.Num(), O_E_NOT_FOUND);

    // Assigning a fresh plain failure detaches target and leaves promoted's object and code alone.
    target = RetCodeFull(O_E_TIMEOUT);
    EXPECT_FALSE(target.HasInfoObject());
    EXPECT_EQ(promoted.Num(), O_E_NOT_FOUND);
}

// Copying a promotes it, b shares that object, and c shares it through b.
TEST(RetCodeFull, SetThroughOneCopyIsSeenByAll)
{
    RetCodeFull a(O_E_FAILURE);
    RetCodeFull b(a);
    RetCodeFull c(b);
    b.Set(O_S_OK);
    EXPECT_TRUE(a.Succeeded());
    EXPECT_TRUE(c.Succeeded());
    // The system number stays: only the code part changed.
    EXPECT_EQ(a.SysNum(), 14);
}

// Resume resets the code, the number and the lines inside the shared object instead of detaching,
// so a and b still share afterwards. On a plain result it only sets success.
TEST(RetCodeFull, ResumeResetsEverySharerAndKeepsThemSharing)
{
    RetCodeFull a(O_E_NOT_FOUND);
    a.SetSysErr(ENOENT).AddInfo("lost");
    RetCodeFull b(a);
    b.Resume();
    for (const RetCodeFull* rc : {&a, &b}) {
        EXPECT_TRUE(rc->Succeeded());
        EXPECT_EQ(rc->SysNum(), 0);
        EXPECT_TRUE(rc->HasInfoObject());
        EXPECT_EQ(DumpOf(*rc), L"{\n}\n");
    }
    a.AddInfo("after");
    EXPECT_EQ(DumpOf(b), L"{\n  after\n}\n");

    RetCodeFull plain(O_E_TIMEOUT);
    plain.Resume();
    EXPECT_TRUE(plain.Succeeded());
    EXPECT_FALSE(plain.HasInfoObject());
}

TEST(RetCodeFull, CopiesReleasedOnOtherThreads)
{
    for (int round = 0; round < 50; ++round) {
        RetCodeFull rc(O_E_WAIT_TIMEOUT);
        rc.AddInfo("round %d", round);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Each thread gets its own copy; only the shared count is touched concurrently.
            threads.emplace_back([copy = RetCodeFull(rc)]() mutable {
                // Assigning a fresh plain result releases this thread's reference to the shared
                // object.
                copy = RetCodeFull();
            });
        }
        // Only the count may be touched while the threads hold copies.
        RetCodeFull dropped(rc);
        dropped = RetCodeFull();
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(rc.Num(), O_E_WAIT_TIMEOUT);
    }

    // The last reference dropped on another thread frees the object there.
    RetCodeFull handed(O_E_FAILURE);
    handed.AddInfo("handed over");
    std::wstring seen;
    // The lambda's copy is made before handed is reset, so the worker may hold the last reference.
    std::thread worker([rc = RetCodeFull(handed), &seen]() {
        seen = rc.Dump();
    });
    handed = RetCodeFull();
    worker.join();
    EXPECT_NE(seen.find(L"  handed over\n"), std::wstring::npos);
}

// Bytes that form no UTF-8 sequence become wide characters of the same numeric value, so Latin-1
// text reads as it was.
TEST(RetCodeFull, NarrowInfoBytesWidenToTheSameValue)
{
    RetCodeFull rc(O_E_FAILURE);
    rc.AddInfo("caf\xE9 %s", "\xFF");
    EXPECT_NE(DumpOf(rc).find(L"  caf\u00E9 \u00FF\n"), std::wstring::npos);
}

// Narrow lines carry UTF-8; a byte that begins no well-formed sequence keeps its own value, and
// the bytes after it are read afresh. The line after shows that each line ends where it should.
TEST(RetCodeFull, NarrowInfoLinesDecodeUtf8AndWidenTheOtherBytes)
{
    struct Case {
        const char* bytes;
        const wchar_t* shown;
    };
    // Well-formed sequences up to the top code point are decoded. Overlong forms, encoded
    // surrogates, values above the top and sequences cut short are not decoded, and each of their
    // bytes keeps its own value. In the last case the cut sequence gives back its bytes, and
    // decoding starts again at the byte that broke it.
    const Case cases[] = {
        {"Class probe/Absent not found", L"Class probe/Absent not found"},
        {"", L""},
        {"com/ex\xC3\xA4mple/Gr\xC3\xB6\xC3\x9F\x65", L"com/ex\u00E4mple/Gr\u00F6\u00DFe"},
        {"Ordner \xE2\x80\x9EGr\xC3\xB6\xC3\x9F\x65\xE2\x80\x9C nicht gefunden",
         L"Ordner \u201EGr\u00F6\u00DFe\u201C nicht gefunden"},
        {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF", L"\U0001F600 \U0010FFFF \uFFFF"},
        {"caf\xE9 \xFF\xFE", L"caf\u00E9 \u00FF\u00FE"},                                     // Latin-1
        {"\x80\xBF", L"\u0080\u00BF"},                                                       // lone continuations
        {"\xC0\xAF \xC1\xBF \xE0\x80\xAF", L"\u00C0\u00AF \u00C1\u00BF \u00E0\u0080\u00AF"}, // overlong
        {"\xED\xA0\x80\xED\xBF\xBF", L"\u00ED\u00A0\u0080\u00ED\u00BF\u00BF"},               // surrogates
        {"\xF4\x90\x80\x80\xF5\x80", L"\u00F4\u0090\u0080\u0080\u00F5\u0080"},               // above U+10FFFF
        {"ab\xE2\x82", L"ab\u00E2\u0082"},                                                   // cut at the end
        {"\xE2\x82x\xC3\xC3\xA4", L"\u00E2\u0082x\u00C3\u00E4"},                             // cut, then read afresh
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        RetCodeFull rc(O_E_FAILURE);
        rc.AddInfo("%s", c.bytes);
        rc.AddInfo("next");
        const std::wstring dump = DumpOf(rc);
        // Only the block from the opening brace on is compared, so the PI and SYS lines do not
        // matter.
        const std::wstring info = dump.substr(dump.find(L"{\n"));
        EXPECT_EQ(info, L"{\n  " + std::wstring(c.shown) + L"\n  next\n}\n");
    }
}

TEST(RetCodeFull, WideInfoLinesTakeNarrowAndWideArguments)
{
    RetCodeFull rc(O_E_FAILURE);
    // In the wide format %ls takes a wide string and %s a narrow one, as the C wide printf
    // functions define.
    rc.AddInfoW(L"file: %ls (%s) %d", L"/tmp/\u00E9", "narrow", 7);
    EXPECT_NE(DumpOf(rc).find(L"  file: /tmp/\u00E9 (narrow) 7\n"), std::wstring::npos);
}

TEST(RetCodeFull, DumpPointerStaysValidUntilTheNextDump)
{
    // first is read before anything else calls Dump, because only until then must it stay valid.
    RetCodeFull rc(O_E_NOT_OPEN);
    const wchar_t* first = rc.Dump();
    const std::wstring copy(first);
    EXPECT_EQ(std::wstring(first), copy);
    rc.AddInfo("more");
    EXPECT_NE(DumpOf(rc), copy);
}

TEST(RetCodeFull, TranslatePicksTheFirstMatchingRow)
{
    // ENOENT appears twice to show that only the first matching row counts. 14 maps to
    // O_E_NULL_POINTER to show that a plain failure's general number is looked up as well.
    static const RetCodeFull::Sys2Pi kTable[] = {
        {ENOENT, O_E_NOT_FOUND},
        {EACCES, O_E_ACCESS_DENIED},
        {ENOENT, O_E_INVALID_NAME},
        {14, O_E_NULL_POINTER},
    };
    const struct {
        const char* name;
        RetCodePi start;
        int sysErr;
        RetCodePi code;
        int sysNum;
    } cases[] = {
        {"first of two rows", O_S_OK, ENOENT, O_E_NOT_FOUND, ENOENT},
        {"second row", O_S_OK, EACCES, O_E_ACCESS_DENIED, EACCES},
        {"no row gives the default", O_S_OK, EIO, O_E_DISK_FULL, EIO},
        {"plain failure looks up 14", O_E_FAILURE, 0, O_E_NULL_POINTER, 14},
        {"success looks up 0", O_S_OK, 0, O_E_DISK_FULL, 14},
    };
    // Translate looks up the current system number, 0 for a plain success and 14 for a plain
    // failure, and sets the code from the first matching row or else the default. A success forced
    // into failure this way then reports 14, as in the last case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetCodeFull rc(c.start);
        rc.SetSysErr(c.sysErr);
        rc.Translate(opl::MakeStaticVectorT(kTable, sizeof(kTable) / sizeof(kTable[0])), O_E_DISK_FULL);
        EXPECT_EQ(rc.Num(), c.code);
        EXPECT_EQ(rc.SysNum(), c.sysNum);
    }
}

TEST(RetCodeFull, ThrowIfFailedThrowsASharingCopy)
{
    // O_S_EOF is below 0x1000, so it counts as a success and nothing is thrown.
    EXPECT_NO_THROW(RetCodeFull(O_S_EOF).ThrowIfFailed());

    RetCodeFull rc(O_E_BAD_TYPE);
    try {
        rc.ThrowIfFailed();
        FAIL() << "no exception";
    } catch (RetCodeFull& thrown) {
        thrown.AddInfo("seen by the thrower");
    }
    EXPECT_NE(DumpOf(rc).find(L"  seen by the thrower\n"), std::wstring::npos);
}

// stFailAllocationsForTest(1) makes the allocation fail and 0 turns that off. Whatever the
// starting code, each action must leave a plain word with O_E_NOT_ENOUGH_MEMORY and number 14.
TEST(RetCodeFull, OutOfMemoryDuringPromotionLeavesThePlainWord)
{
    const struct {
        const char* name;
        RetCodePi start;
        void (*action)(RetCodeFull&);
    } cases[] = {
        {"AddInfo on success", O_S_OK,
         [](RetCodeFull& rc) {
             rc.AddInfo("x");
         }},
        {"AddInfoW on failure", O_E_NOT_FOUND,
         [](RetCodeFull& rc) {
             rc.AddInfoW(L"x");
         }},
        {"SetSysErr", O_S_OK,
         [](RetCodeFull& rc) {
             rc.SetSysErr(ENOENT);
         }},
        {"AddHeader", O_E_NOT_FOUND,
         [](RetCodeFull& rc) {
             rc.AddHeader(opl::CStrW(L"ErrMsg"), opl::CStrW(L"v"));
         }},
        {"AssureInfoObject", O_S_FALSE,
         [](RetCodeFull& rc) {
             EXPECT_FALSE(rc.AssureInfoObject());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetCodeFull rc(c.start);
        opl::CErrInfo::stFailAllocationsForTest(1);
        c.action(rc);
        opl::CErrInfo::stFailAllocationsForTest(0);
        EXPECT_FALSE(rc.HasInfoObject());
        EXPECT_EQ(rc.Num(), O_E_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(rc.SysNum(), 14);
    }

    RetCodeFull rc(O_E_NOT_FOUND);
    opl::CErrInfo::stFailAllocationsForTest(1);
    // Dump needs memory too; when the allocation fails it returns a fixed text and the code still
    // turns into O_E_NOT_ENOUGH_MEMORY.
    EXPECT_STREQ(rc.Dump(), L"<Not enough memory to dump error>");
    EXPECT_EQ(rc.Num(), O_E_NOT_ENOUGH_MEMORY);

    // The copy of a failure that cannot be promoted shares the plain word.
    RetCodeFull source(O_E_TIMEOUT);
    opl::CErrInfo::stFailAllocationsForTest(1);
    const RetCodeFull copy(source);
    EXPECT_FALSE(copy.HasInfoObject());
    EXPECT_EQ(copy.Num(), O_E_NOT_ENOUGH_MEMORY);
    // The source turns into the out-of-memory code as well, not only the copy.
    EXPECT_EQ(source.Num(), O_E_NOT_ENOUGH_MEMORY);

    // Memory back: promotion works again.
    EXPECT_TRUE(rc.AssureInfoObject());
}

// The mark lives in the info object and never shows in the dump. It counts only while the code is
// a failure: Set to a success hides it, Set to a failure shows it again, and Resume removes it.
TEST(RetCodeFull, TheUnansweredMarkGoesWithEveryCopyButNotIntoTheDump)
{
    RetCodeFull marked(O_E_WAIT_TIMEOUT);
    EXPECT_FALSE(marked.IsUnanswered());
    marked.AddInfo("no reply");
    const std::wstring before = DumpOf(marked);
    marked.MarkUnanswered();
    RetCodeFull shared(marked);
    EXPECT_TRUE(shared.IsUnanswered());
    EXPECT_EQ(DumpOf(shared), before);
    // A plain failure is promoted to carry the mark; a success is never marked.
    EXPECT_TRUE(RetCodeFull(O_E_FAILURE).MarkUnanswered().IsUnanswered());
    RetCodeFull success(O_S_FALSE);
    EXPECT_FALSE(success.MarkUnanswered().IsUnanswered());
    EXPECT_FALSE(success.HasInfoObject());

    // A marked failure that succeeds after all is no longer unanswered; Resume drops the mark.
    shared.Set(O_S_OK);
    EXPECT_FALSE(marked.IsUnanswered());
    shared.Set(O_E_FAILURE);
    EXPECT_TRUE(marked.IsUnanswered());
    shared.Resume();
    shared.Set(O_E_FAILURE);
    EXPECT_FALSE(marked.IsUnanswered());
}

// Each header is stored as a line of prefix, name, separator and the raw value. GetHeader returns
// the first value stored under the exact name, trimmed of spaces and tabs at both ends. Percent
// signs stay literal, because the value is not used as a format.
TEST(RetCodeFullHeaders, GetHeaderFindsWhatAddHeaderStored)
{
    RetCodeFull rc(O_E_FAILURE);
    rc.AddInfo("before");
    rc.AddHeader(opl::CStrW(L"ErrMsg"), opl::CStrW(L" \t Disk 100%s full\t "));
    rc.AddHeader(opl::CStrW(L"ErrMsg"), opl::CStrW(L"second"));
    rc.AddHeader(opl::CStrW(L"Other"), opl::CStrW(L"%d%ls"));

    EXPECT_EQ(std::wstring(rc.GetHeader(opl::CStrW(L"ErrMsg")).Get()), L"Disk 100%s full");
    EXPECT_EQ(std::wstring(rc.GetHeader(opl::CStrW(L"Other")).Get()), L"%d%ls");
    EXPECT_TRUE(rc.GetHeader(opl::CStrW(L"Err")).IsEmpty());
    EXPECT_TRUE(rc.GetHeader(opl::CStrW(L"Missing")).IsEmpty());
    EXPECT_NE(DumpOf(rc).find(L"  before\n  $ErrMsg:  \t Disk 100%s full\t \n  $ErrMsg: second\n  $Other: %d%ls\n"),
              std::wstring::npos);
}

// A line counts as a header only when it starts with the prefix. The same text inside a path,
// after a leading blank or in another header's value is ignored.
TEST(RetCodeFullHeaders, OrdinaryLinesCannotPoseAsHeaders)
{
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"inside a path", "file: /home/u/$ErrMsg: fake"},
        {"after a blank", " $ErrMsg: fake"},
        {"another name's value", "$Other: $ErrMsg: fake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetCodeFull rc(O_E_FAILURE);
        rc.AddInfo("%s", c.line);
        EXPECT_TRUE(rc.GetHeader(opl::CStrW(L"ErrMsg")).IsEmpty());
        rc.AddHeader(opl::CStrW(L"ErrMsg"), opl::CStrW(L"real"));
        EXPECT_EQ(std::wstring(rc.GetHeader(opl::CStrW(L"ErrMsg")).Get()), L"real");
    }
}

TEST(RetCodeFullHeaders, WithoutInformationTheAnswerIsEmpty)
{
    const RetCodeFull rc(O_E_FAILURE);
    EXPECT_TRUE(rc.GetHeader(opl::CStrW(L"ErrMsg")).IsEmpty());
    EXPECT_FALSE(rc.HasInfoObject());
    // A header line is the prefix, the name, this separator and the value, as in "$ErrMsg:
    // second".
    EXPECT_STREQ(RetCodeFull::stHeaderPrefix(), L"$");
    EXPECT_STREQ(RetCodeFull::stHeaderValueSeparator(), L": ");
}

} // namespace
