#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "I18n/src/I18nImpl.h"
#include "I18n/src/tests/TestFiles.h"
#include "opl/testing/Fifo.h"

namespace {

using I18n::CI18nImpl;
using I18n::CLangStrings;
using i18n_test::CLangDir;
using i18n_test::CLangSet;
using i18n_test::HasLine;
using i18n_test::PathW;
using i18n_test::Str;
using i18n_test::Wide;
using opl::CStrW;
using opl::RetCodeFull;

// Entries are keyed by the MD5 digest of the key's wide text, so the lookup hashes the key the
// same way; nullopt means absent.
std::optional<std::wstring> ValueOf(const CLangStrings& strings, const std::wstring& key)
{
    const auto found = strings.find(I18n::MD5CodeOf(key.data(), key.size()));
    if (found == strings.end())
        return std::nullopt;
    return Wide(found->second);
}

// One parse case: each present key must map to its value, each absent key must be missing, and the
// table must hold exactly the present entries.
struct TextCase {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::wstring, std::wstring>> present;
    std::vector<std::wstring> absent;
};

const TextCase kTexts[] = {
    {"blank before = and CR at the end", "key = value\r\n", {{L"key ", L"value"}}, {L"key"}},
    {"value keeps further =", "a=b=c", {{L"a", L"b=c"}}, {}},
    {"empty key", "=x", {{L"", L"x"}}, {}},
    {"later empty value replaces", "a=1\na=", {{L"a", L""}}, {}},
    {"value trimmed, inner blanks kept", "k= \t a  b \t\r", {{L"k", L"a  b"}}, {}},
    {"lines without = and empty lines skipped", "none\n\n#c=1\n", {{L"#c", L"1"}}, {L"none"}},
    {"byte-order mark stays in the first key", "\xEF\xBB\xBFk=v", {{L"\uFEFFk", L"v"}}, {L"k"}},
    {"escape in the middle", "k=x\\u0041y", {{L"k", L"xAy"}}, {}},
    {"lower-case hex", "k=\\u00e9", {{L"k", L"\u00E9"}}, {}},
    {"escape stops at a non-hex digit", "k=\\u12G4", {{L"k", L"\x12"}}, {}},
    {"escape skips leading blanks, takes four", "k=\\u 41xy", {{L"k", L"Ay"}}, {}},
    {"short escape at the end stays", "k=a\\u41", {{L"k", L"a\\u41"}}, {}},
    {"decoded backslash opens another escape", "k=\\u005Cu0041", {{L"k", L"A"}}, {}},
    {"decoded backslash alone stays", "k=\\u005Cx", {{L"k", L"\\x"}}, {}},
    {"double backslash", "k=\\\\u0041", {{L"k", L"\\A"}}, {}},
    {"other backslashes stay", "k\\t=\\n", {{L"k\\t", L"\\n"}}, {}},
    {"escaped line feed splits the line", "k=a\\u000Ab=c", {{L"k", L"a"}, {L"b", L"c"}}, {}},
    {"escaped = separates", "k\\u003Dv", {{L"k", L"v"}}, {}},
    {"surrogate pair", "k=\\uD83D\\uDE00", {{L"k", L"\U0001F600"}}, {}},
    {"lone surrogates", "k=\\uD83Dx\\uDE00", {{L"k", L"\uFFFDx\uFFFD"}}, {}},
    {"reversed pair", "k=\\uDE00\\uD83D", {{L"k", L"\uFFFD\uFFFD"}}, {}},
    {"NUL is an ordinary character", "k=a\\u0000b\nm=n", {{L"k", std::wstring(L"a\0b", 3)}, {L"m", L"n"}}, {}},
    {"UTF-8 text", "gr\xC3\xBC\xC3\x9F=\xE2\x82\xAC", {{L"gr\u00FC\u00DF", L"\u20AC"}}, {}},
};

TEST(LangText, KeysValuesAndEscapes)
{
    for (const TextCase& c : kTexts) {
        CLangStrings strings;
        RetCodeFull rc = CI18nImpl::AddLangText(opl::CStrA(c.bytes.data(), c.bytes.size()), strings);
        ASSERT_TRUE(rc.Succeeded()) << c.name;
        EXPECT_EQ(strings.size(), c.present.size()) << c.name;
        for (const auto& [key, value] : c.present)
            EXPECT_EQ(ValueOf(strings, key), value) << c.name;
        for (const std::wstring& key : c.absent)
            EXPECT_EQ(ValueOf(strings, key), std::nullopt) << c.name;
    }
}

// Each invalid sequence fails the whole text and carries the decoder's message as a line of its
// own. The table stays empty although the key itself is valid.
TEST(LangText, InvalidUtf8FailsWithTheDecodersLine)
{
    const std::pair<std::string, const wchar_t*> cases[] = {
        {"k=\xC0\x80", L"UTF: Illegal Input"},
        {"k=\xED\xA0\x80", L"UTF: Illegal Input"},
        {"k=\xC3", L"UTF: Incomplete Input"},
    };
    for (const auto& [bytes, line] : cases) {
        CLangStrings strings;
        RetCodeFull rc = CI18nImpl::AddLangText(opl::CStrA(bytes.data(), bytes.size()), strings);
        EXPECT_TRUE(rc.Failed());
        EXPECT_TRUE(HasLine(rc, line)) << rc.Dump();
        EXPECT_TRUE(strings.empty());
    }
}

// The "_language" suffix goes before the last dot of the whole path, even a dot in a folder name
// as in "/a.b/strings". A leading dot, as in ".hidden", or no dot at all puts the suffix at the
// end, and an empty language still adds the underscore.
TEST(LangText, CompoundLangFileName)
{
    const struct {
        const wchar_t* name;
        const wchar_t* language;
        const wchar_t* variant;
    } cases[] = {
        {L"/r/strings.properties", L"de", L"/r/strings_de.properties"},
        {L"/a.b/strings", L"de", L"/a_de.b/strings"},
        {L"a.b.c", L"en_US", L"a.b_en_US.c"},
        {L".hidden", L"de", L".hidden_de"},
        {L"", L"de", L"_de"},
        {L"strings.properties", L"", L"strings_.properties"},
    };
    for (const auto& c : cases) {
        CStrW name(c.name);
        CI18nImpl::CompoundLangFileName(name, CStrW(c.language));
        EXPECT_EQ(Wide(name), c.variant) << c.name;
    }
}

// Load passes only the four base paths; the loader forms the "_en" variants itself.
class LangFiles : public ::testing::Test {
protected:
    RetCodeFull Load(bool failIfEditionNotPresent = true)
    {
        return m_impl.LoadLangFiles(PathW(m_dir.Path(m_set.master)), PathW(m_dir.Path(m_set.platform)),
                                    PathW(m_dir.Path(m_set.edition)), PathW(m_dir.Path(m_set.editionPlatform)),
                                    CStrW(L"en"), failIfEditionNotPresent);
    }

    // Turns a failed GetString into nullopt, so missing and present ids compare directly.
    std::optional<std::wstring> Lookup(const std::wstring& id)
    {
        CStrW out;
        RetCodeFull rc = m_impl.GetString(Str(id), out);
        if (rc.Failed())
            return std::nullopt;
        return Wide(out);
    }

    CLangDir m_dir;
    CLangSet m_set;
    CI18nImpl m_impl;
};

// A variant overrides its base file, platform overrides master, and the edition platform's
// variant, read last, overrides them all.
TEST_F(LangFiles, LaterFilesOverrideEarlierOnes)
{
    m_set.WriteEmpty(m_dir);
    m_dir.Write(m_set.master, "a=master\nb=master\nc=master\nd=master\n");
    m_dir.Write(m_set.masterEn, "b=master en\n");
    m_dir.Write(m_set.platform, "c=platform\n");
    m_dir.Write(m_set.editionPlatformEn, "a=edition platform en\n");
    ASSERT_TRUE(Load().Succeeded());
    EXPECT_EQ(Lookup(L"a"), L"edition platform en");
    EXPECT_EQ(Lookup(L"b"), L"master en");
    EXPECT_EQ(Lookup(L"c"), L"platform");
    EXPECT_EQ(Lookup(L"d"), L"master");
}

// Before any load, the output is left untouched; after a load, a missing id empties it. A missing
// variant fails the whole load, and the trace names the file and both loading functions.
TEST_F(LangFiles, FailureTextsAndCodes)
{
    CStrW out(L"untouched");
    RetCodeFull rc = m_impl.GetString(CStrW(L"a"), out);
    EXPECT_EQ(rc.Num(), RetCodePi(0x100C));
    EXPECT_TRUE(HasLine(rc, L"I18 not initialized")) << rc.Dump();
    EXPECT_TRUE(HasLine(rc, L"Where: CI18nImpl::GetString")) << rc.Dump();
    EXPECT_EQ(Wide(out), L"untouched");

    m_set.WriteEmpty(m_dir);
    m_dir.Write(m_set.master, "a=1\n");
    ASSERT_TRUE(Load().Succeeded());
    rc = m_impl.GetString(CStrW(L"b"), out);
    EXPECT_EQ(rc.Num(), RetCodePi(0x100C));
    EXPECT_TRUE(HasLine(rc, L"String not found")) << rc.Dump();
    EXPECT_EQ(Wide(out), L"");

    std::filesystem::remove(m_dir.Path(m_set.platformEn));
    rc = Load();
    EXPECT_EQ(rc.Num(), RetCodePi(0x100C));
    EXPECT_TRUE(HasLine(rc, L"Can't load file " + Wide(PathW(m_dir.Path(m_set.platformEn))))) << rc.Dump();
    EXPECT_TRUE(HasLine(rc, L"Where: CI18nImpl::LoadLangFileToMap")) << rc.Dump();
    EXPECT_TRUE(HasLine(rc, L"Where: CI18nImpl::LoadResFile")) << rc.Dump();
}

TEST_F(LangFiles, MissingEditionFilesAreForgivenOnlyWithoutTheFlag)
{
    m_set.WriteEmpty(m_dir);
    m_dir.Write(m_set.master, "a=master\n");
    m_dir.Write(m_set.edition, "a=edition\n");
    std::filesystem::remove(m_dir.Path(m_set.editionEn));
    std::filesystem::remove(m_dir.Path(m_set.editionPlatform));

    // With the flag, the missing edition variant fails this first load, so no table exists yet.
    EXPECT_EQ(Load(true).Num(), RetCodePi(0x100C));
    EXPECT_EQ(Lookup(L"a"), std::nullopt);

    // What the edition step read before its variant failed stays.
    ASSERT_TRUE(Load(false).Succeeded());
    EXPECT_EQ(Lookup(L"a"), L"edition");

    // The flag forgives edition files only; a missing master variant still fails.
    std::filesystem::remove(m_dir.Path(m_set.masterEn));
    EXPECT_TRUE(Load(false).Failed());
}

// Bad files fail the load with a clear error and keep the table loaded before.
TEST_F(LangFiles, FailedReloadKeepsThePreviousTable)
{
    m_set.WriteEmpty(m_dir);
    m_dir.Write(m_set.master, "a=good\n");
    ASSERT_TRUE(Load().Succeeded());

    struct Bad {
        const char* name;
        std::function<void()> make;
        RetCodePi code;
    };
    const std::string master = m_dir.Path(m_set.master);
    const std::string variant = m_dir.Path(m_set.masterEn);
    // Each case breaks the master or its variant and gives the code the load must return. The last
    // case also changes the master, so the unchanged lookup shows that nothing from the failed
    // load was kept.
    const Bad bads[] = {
        {"invalid UTF-8",
         [&] {
             m_dir.Write(m_set.master, "a=\xC0\x80\n");
         },
         RetCodePi(0x1004)},
        {"missing",
         [&] {
             std::filesystem::remove(master);
         },
         RetCodePi(0x100C)},
        {"a directory",
         [&] {
             std::filesystem::remove(master);
             std::filesystem::create_directory(master);
         },
         RetCodePi(0x100F)},
        {"a FIFO",
         [&] {
             ASSERT_TRUE(opl::testing::MakeFifo(master));
         },
         RetCodePi(0x100F)},
        {"a FIFO as the language variant",
         [&] {
             m_dir.Write(m_set.master, "a=changed\n");
             std::filesystem::remove(variant);
             ASSERT_TRUE(opl::testing::MakeFifo(variant));
         },
         RetCodePi(0x100F)},
    };
    for (const Bad& bad : bads) {
        // remove_all also clears the folder that an earlier case left where the master file was.
        std::filesystem::remove_all(master);
        bad.make();
        RetCodeFull rc;
        // A FIFO with no writer must be refused, not waited on.
        EXPECT_TRUE(opl::testing::ReturnsWithoutAWriter({master, variant}, [&] {
            rc = Load();
        })) << bad.name;
        EXPECT_EQ(rc.Num(), bad.code) << bad.name << ": " << rc.Dump();
        EXPECT_EQ(Lookup(L"a"), L"good") << bad.name;
    }
}

TEST_F(LangFiles, UnreadableFileFails)
{
    // Permission bits do not stop root, so the check could not fail the load.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    m_set.WriteEmpty(m_dir);
    ::chmod(m_dir.Path(m_set.platform).c_str(), 0);
    RetCodeFull rc = Load();
    EXPECT_EQ(rc.Num(), RetCodePi(0x100F)) << rc.Dump();
}

// Empty files still give a loaded table, whose lookups fail with "String not found"; only Clear
// returns the implementation to the uninitialized state.
TEST_F(LangFiles, NoEntriesGiveAnEmptyTable)
{
    m_set.WriteEmpty(m_dir);
    ASSERT_TRUE(Load().Succeeded());
    CStrW out;
    RetCodeFull rc = m_impl.GetString(CStrW(L"a"), out);
    EXPECT_TRUE(HasLine(rc, L"String not found")) << rc.Dump();
    m_impl.Clear();
    rc = m_impl.GetString(CStrW(L"a"), out);
    EXPECT_TRUE(HasLine(rc, L"I18 not initialized")) << rc.Dump();
}

TEST_F(LangFiles, OnlyTheFirstBytesUpToTheCapAreRead)
{
    m_set.WriteEmpty(m_dir);
    const std::size_t cap = CI18nImpl::kMaxLangFileBytes;
    // The first line is read. The x's fill a line without '=', which is skipped, and "late" starts
    // only after the cap.
    std::string text = "early=1\n";
    text.resize(cap - 8, 'x');
    text += "\nlast=2\n"; // ends one byte past the cap: its line feed is cut off
    text += "late=3\n";
    m_dir.Write(m_set.master, text);
    ASSERT_TRUE(Load().Succeeded());
    EXPECT_EQ(Lookup(L"early"), L"1");
    EXPECT_EQ(Lookup(L"last"), L"2");
    EXPECT_EQ(Lookup(L"late"), std::nullopt);

    // A character cut at the cap is invalid UTF-8.
    text.resize(cap - 1);
    // The first byte of this two-byte character is the last byte read, so the character is left
    // incomplete.
    text += "\xC3\xBC";
    m_dir.Write(m_set.master, text);
    RetCodeFull rc = Load();
    EXPECT_TRUE(HasLine(rc, L"UTF: Incomplete Input")) << rc.Dump();
}

// Each record is a 16-byte digest, an 8-byte text length in bytes, and the text as 4-byte wide
// characters, packed back to back. Four entries with 1+2+0+4 characters give 4*24 + 7*4 = 124
// bytes.
TEST_F(LangFiles, BlockHoldsPackedRecordsInDigestOrder)
{
    m_set.WriteEmpty(m_dir);
    m_dir.Write(m_set.master, "one=1\ntwo=22\nthree=\nfour=4444\n");
    ASSERT_TRUE(Load().Succeeded());
    const std::vector<unsigned char> block = m_impl.SnapshotGlobalMemory();
    ASSERT_EQ(block.size(), 4 * 24 + (1 + 2 + 0 + 4) * 4u);

    std::size_t at = 0;
    std::vector<std::vector<unsigned char>> codes;
    std::vector<std::wstring> texts;
    while (at < block.size()) {
        codes.emplace_back(block.begin() + at, block.begin() + at + 16);
        std::uint64_t length = 0;
        std::memcpy(&length, &block[at + 16], 8);
        ASSERT_LE(at + 24 + length, block.size());
        std::wstring text(length / 4, L'\0');
        std::memcpy(text.data(), &block[at + 24], length);
        texts.push_back(text);
        at += 24 + length;
    }
    // Digests compared bytewise must ascend, and the record whose digest is that of "two" must
    // carry its own text, "22".
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    ASSERT_EQ(codes.size(), 4u);
    const I18n::MD5Code two = I18n::MD5CodeOf(L"two", 3);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (std::memcmp(codes[i].data(), two.bytes, 16) == 0) {
            EXPECT_EQ(texts[i], L"22");
        }
    }
}

} // namespace
