/*
 * Tests CI18nImpl's Translate and Print against a master file written by the fixture, and tests
 * the ampersand filter on its own. Texts of the form _id_default are looked up by id; the action
 * chooses between the translation, the default text and the id, and a missing id or table gives
 * the default text. Print formats printf-style arguments into the translated text by its {n}
 * markers, or into the default text when there is no translation. Its failures are read back
 * through P, which shows the code and the untouched output.
 */
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "I18n/src/AmpersandRemoveFilter.h"
#include "I18n/src/I18nImpl.h"
#include "I18n/src/tests/TestFiles.h"

namespace {

using I18n::CI18nImpl;
using i18n_test::CLangDir;
using i18n_test::CLangSet;
using i18n_test::HasLine;
using i18n_test::PathW;
using i18n_test::Str;
using i18n_test::Wide;
using opl::CStrW;
using opl::RetCodeFull;

// Each line exercises one rule: an escape, marker order, non-marker braces, an unused marker, a
// literal percent sign and an accelerator mark.
const char kMaster[] = "btnClose=Schlie\\u00dfen\n"
                       "OOtxtLockedBy=Gesperrt von {0}\n"
                       "count={1} / {0} {2} {x}{} {0,number} {0}{0}\n"
                       "pair={0}{1}\n"
                       "five={4}|{3}|{2}|{1}|{0}\n"
                       "percent=100% {0}\n"
                       "save=Speichern(&S)\n";

class Translator : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_set.WriteEmpty(m_dir);
        m_dir.Write(m_set.master, kMaster);
        m_dir.Write(m_set.editionEn, "edition=Edition en\n");
        // The filter is attached before loading, so every translation here passes through it.
        m_impl.AttachFilter(new I18n::CAmpersandRemoveFilter());
        ASSERT_TRUE(m_impl
                        .LoadLangFiles(PathW(m_dir.Path(m_set.master)), PathW(m_dir.Path(m_set.platform)),
                                       PathW(m_dir.Path(m_set.edition)), PathW(m_dir.Path(m_set.editionPlatform)),
                                       CStrW(L"en"), true)
                        .Succeeded());
    }

    // Takes the action as int so the table can also pass values with no named action, such as 7.
    std::wstring Translate(const std::wstring& text, int action)
    {
        CStrW s = Str(text);
        RetCodeFull rc = m_impl.Translate(s, static_cast<I18n::tagTranslateAction>(action));
        EXPECT_TRUE(rc.Succeeded()) << text;
        return Wide(s);
    }

    // The output of Print, or "failed: <code>" for a failed call (out untouched then).
    std::wstring P(const wchar_t* format, ...)
    {
        CStrW out(L"untouched");
        va_list args;
        va_start(args, format);
        RetCodeFull rc = m_impl.Print2(out, format, args);
        va_end(args);
        // Print leaves out alone on failure, so the result reads "failed: <code> untouched".
        if (rc.Failed())
            return L"failed: " + std::to_wstring(rc.Num().Value()) + L" " + Wide(out);
        return Wide(out);
    }

    CLangDir m_dir;
    CLangSet m_set;
    CI18nImpl m_impl;
};

TEST_F(Translator, TranslateByAction)
{
    // Action 0 translates, 1 gives the default text after the second underscore, 2 gives the id,
    // and 7 leaves the text as it is. "_abc" has no second underscore and is kept under each
    // action. "__Text" and "my_file.txt" have empty ids. The filter also runs on the id: "_a&_x"
    // with action 2 gives "a".
    const struct {
        const wchar_t* text;
        int action;
        const wchar_t* result;
    } cases[] = {
        {L"_btnClose_Close", 0, L"Schlie\u00DFen"},
        {L"_btnClose_Close", 1, L"Close"},
        {L"_btnClose_Close", 2, L"btnClose"},
        {L"_btnClose_Close", 7, L"_btnClose_Close"},
        {L"_missing_Close_me", 0, L"Close_me"},
        {L"_edition_x", 0, L"Edition en"},
        {L"__Text", 0, L"Text"},
        {L"__Text", 2, L""},
        {L"my_file.txt", 0, L"my_file.txt"},
        {L"my_file.txt", 2, L""},
        {L"&Open", 0, L"&Open"}, // no id: the filter does not run
        {L"", 0, L""},
        {L"_", 0, L"_"},
        {L"_abc", 0, L"_abc"},
        {L"_abc", 2, L"_abc"},
        {L"_save_Save(&S)", 0, L"Speichern"},
        {L"_none_Save(&S) now", 0, L"Save now"},
        {L"_none_(&O)pen", 1, L"pen"},
        {L"_none_R&&D", 1, L"R&D"},
        {L"_a&_x", 2, L"a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Translate(c.text, c.action), c.result) << c.text << " action " << c.action;
}

TEST(AmpersandRemoveFilter, RemovesAcceleratorMarks)
{
    // "(&X)" groups and lone ampersands go and "&&" becomes "&". In "(&A) and (&B)" only the first
    // group goes whole and the second loses just its ampersand, giving " and (B)".
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"Save(&S)", L"Save"}, {L"(&O)pen", L"pen"}, {L"Save(&S) now", L"Save now"},
        {L"R&&D", L"R&D"},      {L"a&", L"a"},        {L"(&", L"("},
        {L"&&&", L"&"},         {L"", L""},           {L"(&A) and (&B)", L" and (B)"},
    };
    I18n::CAmpersandRemoveFilter filter;
    for (const auto& [text, result] : cases) {
        CStrW s(text);
        // PreTranslate leaves the text unchanged; all the work is done in PostTranslate.
        filter.PreTranslate(s);
        EXPECT_EQ(Wide(s), text);
        filter.PostTranslate(s);
        EXPECT_EQ(Wide(s), result) << text;
    }
}

TEST_F(Translator, PrintEveryKindIntoADefaultText)
{
    int count = 5;
    EXPECT_EQ(P(L"plain"), L"plain");
    EXPECT_EQ(P(L"100%% of %d%%", 3), L"100% of 3%");
    EXPECT_EQ(P(L"[%C]", L'\u00E9'), L"[\u00E9]");
    EXPECT_EQ(P(L"[%c][%hc]", 'y', L'z'), L"[y][z]");
    EXPECT_EQ(P(L"[%d][%i][%04x][%u]", -5, 6, 255, 7u), L"[-5][6][255][7]");
    EXPECT_EQ(P(L"[%hd]", 7), L"[7]");
    // %ld and the %I64d form both read the 64-bit values passed here.
    EXPECT_EQ(P(L"[%ld][%I64d]", 1L << 40, -3LL), L"[1099511627776][-3]");
    EXPECT_EQ(P(L"[%g][%.2f]", 2.5, 1.25), L"[2.5][1.25]");
    // %n prints nothing, and the test expects 0 to be stored in count.
    EXPECT_EQ(P(L"[%n]", &count), L"[]");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(P(L"[%p]", static_cast<void*>(nullptr)), L"[(nil)]");
    // %s and %ls take wide strings, %S and %hs narrow ones; the narrow bytes come out as the wide
    // text shown.
    EXPECT_EQ(P(L"[%s][%ls][%S][%hs]", L"wide", L"w\u00E9", "gr\xC3\xBC\xC3\x9F", "n"),
              L"[wide][w\u00E9][gr\u00FC\u00DF][n]");
    // Null string arguments print "(null)" rather than failing.
    EXPECT_EQ(P(L"[%s][%S]", static_cast<wchar_t*>(nullptr), static_cast<char*>(nullptr)), L"[(null)][(null)]");
    // The id goes; a missing translation formats the default text.
    EXPECT_EQ(P(L"_missing_%d of %d", 3, 7), L"3 of 7");
    // The argument is not itself treated as a string id.
    EXPECT_EQ(P(L"_missing_%ls", L"_memo_b.txt"), L"_memo_b.txt");
}

TEST_F(Translator, PrintPlacesArgumentsByMarkers)
{
    EXPECT_EQ(P(L"_btnClose_Close"), L"Schlie\u00DFen");
    EXPECT_EQ(P(L"_OOtxtLockedBy_Locked by %ls", L"jo"), L"Gesperrt von jo");
    // With arguments 3 and 7, {1} becomes 7 and {0} becomes 3. {2} has no argument and stays, {x}
    // and {} are not markers, and {0,number} is replaced like {0}.
    EXPECT_EQ(P(L"_count_%d of %d", 3, 7), L"7 / 3 {2} {x}{} 3 33");
    EXPECT_EQ(P(L"_pair_%ls%ls", L"", L"x"), L"x");
    // An argument is data: neither searched for markers nor taken as a string id.
    EXPECT_EQ(P(L"_pair_%ls%ls", L"{1}", L"_memo_b.txt"), L"{1}_memo_b.txt");
    // Each argument keeps its own conversion: the 4.5 from %g lands at {3}, and the narrow "five"
    // lands at {0}.
    EXPECT_EQ(P(L"_five_%d %s %c %g %hs", 1, L"two", '3', 4.5, "five"), L"five|4.5|3|two|1");
    // In the translated text a lone percent sign is plain text.
    EXPECT_EQ(P(L"_percent_%d", 9), L"100% 9");
    // More markers than arguments: {1} stays.
    EXPECT_EQ(P(L"_pair_%d", 1), L"1{1}");
}

TEST_F(Translator, PrintFailuresLeaveTheOutputAlone)
{
    const unsigned invalid = 0x1004;
    const std::wstring failed = L"failed: " + std::to_wstring(invalid) + L" untouched";
    // Refused forms: the z size, a * width, long double, the %I32 size, a trailing lone percent
    // sign, %a even inside a translated text, and narrow bytes that do not convert.
    EXPECT_EQ(P(L"%zu", std::size_t{1}), failed);
    EXPECT_EQ(P(L"%*d", 3, 4), failed);
    EXPECT_EQ(P(L"%Lf", 1.0L), failed);
    EXPECT_EQ(P(L"%I32d", 1), failed);
    EXPECT_EQ(P(L"50%"), failed);
    EXPECT_EQ(P(L"_count_%d of %a", 1, 2.0), failed);
    EXPECT_EQ(P(L"[%S]", "\xC0\x80"), failed);

    CStrW out(L"untouched");
    // A null format returns the same code; either message is accepted.
    RetCodeFull rc = m_impl.Print(out, nullptr);
    EXPECT_EQ(rc.Num().Value(), invalid);
    EXPECT_TRUE(HasLine(rc, L"Unsupported format") || HasLine(rc, L"input format argument is NULL"));
    rc = m_impl.Print(out, L"%q");
    EXPECT_TRUE(HasLine(rc, L"Unsupported format")) << rc.Dump();
    // None of the failing calls wrote to out.
    EXPECT_EQ(Wide(out), L"untouched");
}

TEST(TranslatorWithoutTable, DefaultTextsAndFormatting)
{
    // No language files are loaded, so every lookup falls back to the default text.
    CI18nImpl impl;
    CStrW text(L"_btnClose_Close");
    ASSERT_TRUE(impl.Translate(text, I18n::TranslateActionTranslate).Succeeded());
    EXPECT_EQ(Wide(text), L"Close");
    CStrW out;
    ASSERT_TRUE(impl.Print(out, L"_txtLockedBy_Locked by %ls", L"jo").Succeeded());
    EXPECT_EQ(Wide(out), L"Locked by jo");
}

} // namespace
