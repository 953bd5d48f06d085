/*
 * Tests CBaseConfiguration and CConfigurationNonOpl against a throwaway home folder. SetUp points
 * HOME at a fresh temporary directory, and TearDown restores HOME and the built-in install root.
 * Each test writes the key-value file where the code reads it, then checks the log folder, UI
 * language, install paths and error dumps that come back. A table of file contents drives one
 * parameterised test. Separate tests cover a missing file, a FIFO, NUL bytes, missing language
 * keys, an over-long home path and the CFString wrappers, whose strings the test must release.
 */
#include "nativeHelpers/configuration/BaseConfiguration.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "nativeHelpers/linux/ConfigurationNonOpl/ConfigurationNonOpl.h"
#include "opl/encode/StrConv.h"
#include "opl/encode/linux/CFStringConv.h"
#include "opl/testing/Fifo.h"
#include "opl/testing/TempDir.h"

namespace {

using odngNativeHelpers::CBaseConfiguration;
using odngNativeHelpers::CConfiguration;
using odngNativeHelpers::CConfigurationNonOpl;
using namespace std::string_view_literals;

// Converts to UTF-8 so gtest can compare and print the text. A failed conversion is a non-fatal
// failure, and a string with no buffer becomes an empty std::string because of the null check.
std::string Narrow(const opl::CStrW& text)
{
    opl::CStrA utf8;
    EXPECT_EQ(O_S_OK, opl::CStrConv::UtfWToUtf8(text, utf8).Num());
    return std::string(utf8.Get() != nullptr ? utf8.Get() : "", utf8.Length());
}

// Goes through CStrW so that both overloads share one UTF-8 path and one way of reporting failure.
std::string Narrow(CFStringRef text)
{
    opl::CStrW wide;
    EXPECT_EQ(O_S_OK, opl::CCFStringConv::CFString2CStrW(text, wide).Num());
    return Narrow(wide);
}

// The dump is searched for "Where:" lines and info lines, and is also streamed as the failure
// message so a mismatch shows the whole chain.
std::string DumpOf(const opl::RetCodeFull& rc)
{
    return Narrow(opl::CStrW(rc.Dump()));
}

class ConfigurationTest : public ::testing::Test {
protected:
    // Records whether HOME was set at all, so that TearDown can unset it again rather than leave
    // an empty value behind.
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        m_OldHome = home != nullptr ? std::optional<std::string>(home) : std::nullopt;
        ::setenv("HOME", m_Dir.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_OldHome) {
            ::setenv("HOME", m_OldHome->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // The install root is static state in CBaseConfiguration, so a test that overrides it
        // would otherwise leak the override into every later test.
        CBaseConfiguration::SetInstallRootForTests(nullptr);
    }

    // Writes the key-value file below the home folder; a view without data writes none.
    void WriteKeyValueFile(std::string_view content)
    {
        // A default-constructed string_view has a null data pointer, and that is how table rows
        // ask for no file. An empty literal such as "" is non-null and writes an empty file, so
        // the "missing" and "empty" rows differ.
        if (content.data() == nullptr) {
            return;
        }
        const std::string dir = m_Dir.Path("Library/Application Support/Pemberfold/Drive/configdata");
        std::filesystem::create_directories(dir);
        // Binary mode keeps \r, \n and embedded NULs exactly as given. The temporary ofstream is
        // closed at the end of the statement, before the code under test opens the file.
        std::ofstream(dir + "/kvconfig", std::ios::binary) << content;
    }

    // The folder GetLogPath is expected to give whenever the key-value file yields no logpath
    // value.
    std::string DefaultLogDir() const { return m_Dir.Path("Library/Logs/Pemberfold/Drive"); }

    opl::testing::CTempDir m_Dir;
    std::optional<std::string> m_OldHome;
};

// One row of the key-value table: the file content, and what GetLogPath and GetUILanguageInfo
// should then give.
struct CKeyValueCase {
    const char* name;
    std::string_view file; // {}: no key-value file
    const char* logPath;   // null: GetLogPath fails; "DEFAULT": the default log folder
    const char* language;  // what GetUILanguageInfo gives
};

// Worked rows: "firstWins" splits on bare \r, trims " fr " to fr and keeps the first of each key,
// giving /a and fr_FR. In "emptyValues", an empty logpath is a found value "", and language ""
// joins with XX as "_XX". "languageOnly" falls back to en_US because both keys are needed.
// "notUtf8" makes GetLogPath fail while the language still falls back.
const CKeyValueCase kKeyValueCases[] = {
    {"missing", {}, nullptr, "en_US"},
    {"empty", "", "DEFAULT", "en_US"},
    {"full", "logpath=/tmp/logs\r\nlanguage=de\r\ncountry=CH\r\n", "/tmp/logs", "de_CH"},
    {"languageOnly", "language=de\n", "DEFAULT", "en_US"},
    {"countryOnly", "country=CH\n", "DEFAULT", "en_US"},
    {"firstWins", "language = fr \r country= FR\rlanguage=de\rcountry=DE\rlogpath=/a\rlogpath=/b", "/a", "fr_FR"},
    {"commentedLogPath", "//logpath=/tmp/x\nnot a pair\nlanguage=it\ncountry=IT\n", "DEFAULT", "it_IT"},
    {"emptyValues", "logpath=\nlanguage=\ncountry=XX\n", "", "_XX"},
    {"notUtf8", "logpath=/tmp/\xff\xfe\nlanguage=de\ncountry=AT\n", nullptr, "en_US"},
    // A value holding a NUL would be cut where it is handed on: its key counts as absent, with
    // every value it has, and the other keys still count.
    {"nulInLanguage", "logpath=/tmp/logs\nlanguage=de\0x\ncountry=CH\n"sv, "/tmp/logs", "en_US"},
    {"nulInLogPath", "logpath=/tmp/l\0/x\nlanguage=de\ncountry=CH\n"sv, "DEFAULT", "de_CH"},
    {"nulInTheFirstOfTwo", "language=de\0x\nlanguage=fr\ncountry=FR\n"sv, "DEFAULT", "en_US"},
    // A key holding a NUL would pass for the key before it: that entry is left out alone.
    {"nulInAKey", "language\0x=fr\nlanguage=de\ncountry=CH\n"sv, "DEFAULT", "de_CH"},
};

class KeyValueTest : public ConfigurationTest, public ::testing::WithParamInterface<CKeyValueCase> {};

// logPath starts as "old" so a success is seen to replace the content rather than append to it.
TEST_P(KeyValueTest, LogPathAndLanguageComeFromTheFile)
{
    const CKeyValueCase& c = GetParam();
    WriteKeyValueFile(c.file);
    opl::CStrW logPath(L"old");
    const opl::RetCodeFull rc = CBaseConfiguration::GetLogPath(logPath);
    // A null expectation means failure. The dump must then name GetLogPath in its where-chain,
    // whatever the underlying cause was.
    if (c.logPath == nullptr) {
        EXPECT_TRUE(rc.Failed());
        EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: GetLogPath")) << DumpOf(rc);
    } else {
        ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
        EXPECT_EQ(std::string(c.logPath) == "DEFAULT" ? DefaultLogDir() : c.logPath, Narrow(logPath));
    }
    // GetUILanguageInfo must succeed for every row, even when the file is missing or unreadable.
    // Only the language is compared here; the four file paths are checked by
    // InstallPathsAndLanguageFiles.
    opl::CStrW files[4];
    opl::CStrW language;
    ASSERT_EQ(O_S_OK, CBaseConfiguration::GetUILanguageInfo(files[0], files[1], files[2], files[3], language).Num());
    EXPECT_EQ(c.language, Narrow(language));
}

// The name generator makes each row run as, for example,
// Files/KeyValueTest.LogPathAndLanguageComeFromTheFile/firstWins. The names must therefore be
// valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Files, KeyValueTest, ::testing::ValuesIn(kKeyValueCases),
                         [](const ::testing::TestParamInfo<CKeyValueCase>& info) {
                             return info.param.name;
                         });

// No file is written. The error keeps CFile::Open's O_E_NOT_FOUND, with the map getter added to
// the where-chain.
TEST_F(ConfigurationTest, AMissingFileIsNotFoundAtTheOpen)
{
    CBaseConfiguration::KeyValueMap map;
    const opl::RetCodeFull rc = CBaseConfiguration::GetKeyValueConfigMap(map);
    EXPECT_EQ(O_E_NOT_FOUND, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: CFile::Open")) << DumpOf(rc);
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: CBaseConfiguration::GetKeyValueConfigMap"));

    opl::CStrW path;
    ASSERT_EQ(O_S_OK, CBaseConfiguration::GetKeyValueConfigPath(path).Num());
    // The double slash is compared exactly, so any change in how the home folder and the relative
    // part are joined shows up here.
    EXPECT_EQ(m_Dir.Path() + "//Library/Application Support/Pemberfold/Drive/configdata/kvconfig", Narrow(path));
}

// A FIFO in place of the file is refused as an unreadable file is, without waiting for a writer.
TEST_F(ConfigurationTest, AFifoIsRefusedAtTheOpen)
{
    // Writing an empty file first creates the directory chain; the file itself is then swapped for
    // a FIFO at the same path.
    WriteKeyValueFile("");
    opl::CStrW path;
    ASSERT_EQ(O_S_OK, CBaseConfiguration::GetKeyValueConfigPath(path).Num());
    const std::string fifo = Narrow(path);
    std::filesystem::remove(fifo);
    ASSERT_TRUE(opl::testing::MakeFifo(fifo));
    // The map is pre-filled so that a size of 1 afterwards shows a failed read leaves the caller's
    // map untouched.
    CBaseConfiguration::KeyValueMap map{{opl::CStrW(L"kept"), opl::CStrW(L"1")}};
    opl::RetCodeFull rc;
    opl::CStrW logPath(L"old");
    opl::CStrW files[4];
    opl::CStrW language;
    // All three calls run inside the guard because any of them may open the FIFO. The lambda
    // captures by reference so the results can be checked once the guard returns.
    ASSERT_TRUE(opl::testing::ReturnsWithoutAWriter({fifo}, [&] {
        rc = CBaseConfiguration::GetKeyValueConfigMap(map);
        EXPECT_TRUE(CBaseConfiguration::GetLogPath(logPath).Failed());
        EXPECT_EQ(O_S_OK,
                  CBaseConfiguration::GetUILanguageInfo(files[0], files[1], files[2], files[3], language).Num());
    }));
    EXPECT_EQ(O_E_ACCESS_DENIED, rc.Num()) << DumpOf(rc);
    EXPECT_NE(std::string::npos, DumpOf(rc).find("not a regular file")) << DumpOf(rc);
    EXPECT_EQ(1u, map.size());
    EXPECT_EQ("old", Narrow(logPath));
    EXPECT_EQ("en_US", Narrow(language));
}

TEST_F(ConfigurationTest, AValueHoldingANulIsLeftOutAndNamed)
{
    // The sv literal keeps the embedded \0; a plain literal would end the content there. The first
    // language value holds the NUL, so both language values, de and fr, are dropped, leaving a map
    // of size 2.
    WriteKeyValueFile("language=de\0x\ncountry=CH\nlogpath=/l\nlanguage=fr\n"sv);
    CBaseConfiguration::KeyValueMap map;
    const opl::RetCodeFull rc = CBaseConfiguration::GetKeyValueConfigMap(map);
    ASSERT_EQ(O_S_OK, rc.Num()) << DumpOf(rc);
    EXPECT_NE(std::string::npos, DumpOf(rc).find("The value of language holds a NUL character")) << DumpOf(rc);
    EXPECT_EQ(0u, map.count(opl::CStrW(L"language")));
    ASSERT_EQ(2u, map.size());
    EXPECT_EQ("CH", Narrow(map.find(opl::CStrW(L"country"))->second));
    EXPECT_EQ("/l", Narrow(map.find(opl::CStrW(L"logpath"))->second));

    opl::CStrW language;
    // With language absent, GetUILanguage fails, and the failure carries the same info line the
    // map read added.
    const opl::RetCodeFull failed = CBaseConfiguration::GetUILanguage(language);
    EXPECT_EQ(O_E_FAILURE, failed.Num());
    EXPECT_NE(std::string::npos, DumpOf(failed).find("The value of language holds a NUL character")) << DumpOf(failed);
}

TEST_F(ConfigurationTest, MissingLanguageKeysEachAddTheirLine)
{
    // Both language keys are absent, so each adds its own line to the failure dump.
    WriteKeyValueFile("logpath=/x\n");
    opl::CStrW language;
    const opl::RetCodeFull rc = CBaseConfiguration::GetUILanguage(language);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Language is empty - they were not found in the key-value config"));
    EXPECT_NE(std::string::npos, DumpOf(rc).find("country is empty - they were not found in the key-value config"));
}

// The second row shows a trailing slash on the folder is not doubled before OplLog.ini.
TEST_F(ConfigurationTest, TheLogConfigurationFileFollowsTheLogFolder)
{
    const struct {
        const char* file;
        std::string expected;
    } cases[] = {
        {"logpath=/tmp/logs\n", "/tmp/logs/OplLog.ini"},
        {"logpath=/tmp/logs/\n", "/tmp/logs/OplLog.ini"},
        {"language=de\n", DefaultLogDir() + "/OplLog.ini"},
    };
    // Each pass overwrites the same file, and OplLogCfgFile reads it anew each time, since nothing
    // is cached.
    for (const auto& c : cases) {
        WriteKeyValueFile(c.file);
        EXPECT_EQ(c.expected, Narrow(CConfiguration::OplLogCfgFile())) << c.file;
    }
}

TEST_F(ConfigurationTest, InstallPathsAndLanguageFiles)
{
    CBaseConfiguration::SetInstallRootForTests(L"/opt/Drive.app");
    const std::string resources = "/opt/Drive.app/Contents/Resources/Java/lib/com/olvane/client/drive/gui/resources";
    const struct {
        opl::RetCodeFull (*get)(opl::CStrW&);
        std::string expected;
    } cases[] = {
        {CBaseConfiguration::GetNativeLibDir, "/opt/Drive.app/Contents/Resources/Java"},
        {CBaseConfiguration::GetResourceDir, resources},
        {CBaseConfiguration::GetEditionResourceDir, resources + "/pemberfold"},
        {CBaseConfiguration::GetMasterLangFile, resources + "/strings.properties"},
        {CBaseConfiguration::GetPlatformMasterLangFile, resources + "/platform/strings.properties"},
        {CBaseConfiguration::GetEditionLangFile, resources + "/pemberfold/strings.properties"},
        {CBaseConfiguration::GetPlatformEditionLangFile, resources + "/pemberfold/platform/strings.properties"},
    };
    for (const auto& c : cases) {
        // The "pre:" prefix proves these getters append to the string rather than replace it.
        opl::CStrW path(L"pre:");
        ASSERT_EQ(O_S_OK, c.get(path).Num());
        EXPECT_EQ("pre:" + c.expected, Narrow(path));
    }
    // With the override cleared, the built-in application folder is used again.
    CBaseConfiguration::SetInstallRootForTests(nullptr);
    opl::CStrW builtIn;
    ASSERT_EQ(O_S_OK, CBaseConfiguration::GetNativeLibDir(builtIn).Num());
    EXPECT_EQ("/Applications/Pemberfold/Pemberfold Drive.app/Contents/Resources/Java", Narrow(builtIn));
}

TEST_F(ConfigurationTest, AHomeFolderPathTooLongFails)
{
    // The path is 1101 characters long. GetUserHome fails with "FSRefMakePath failed", and
    // GetLogPath fails with it because the default log folder lies below the home folder.
    const std::string longHome = "/" + std::string(1100, 'h');
    ::setenv("HOME", longHome.c_str(), 1);
    opl::CStrW home;
    const opl::RetCodeFull rc = CBaseConfiguration::GetUserHome(home);
    EXPECT_EQ(O_E_FAILURE, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("FSRefMakePath failed")) << DumpOf(rc);
    opl::CStrW logPath;
    EXPECT_TRUE(CBaseConfiguration::GetLogPath(logPath).Failed());
}

TEST_F(ConfigurationTest, TranslationSettingsAsCFStrings)
{
    CFStringRef texts[7] = {};
    unsigned int instanceId = 77;
    bool failEdition = true;
    // Without the key-value file the language strings are handed out, then the log folder fails.
    EXPECT_EQ(-1, CConfigurationNonOpl::GetI18nGlobalInstanceConf(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4],
                                                                  &texts[5], &texts[6], instanceId, failEdition));
    // Both out-parameters change even though the call as a whole returns -1, so they are set
    // before the log-folder step fails.
    EXPECT_EQ(1u, instanceId);
    EXPECT_FALSE(failEdition);
    ASSERT_NE(nullptr, texts[4]);
    EXPECT_EQ("en_US", Narrow(texts[4]));
    // Only the entries that were handed out are non-null and need CFRelease; the loop skips the
    // rest and resets each one it releases.
    EXPECT_EQ(nullptr, texts[5]);
    for (CFStringRef& text : texts) {
        if (text != nullptr) {
            CFRelease(text);
            text = nullptr;
        }
    }

    WriteKeyValueFile("logpath=/tmp/l\nlanguage=de\ncountry=CH\n");
    ASSERT_EQ(0, CConfigurationNonOpl::GetI18nGlobalInstanceConf(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4],
                                                                 &texts[5], &texts[6], instanceId, failEdition));
    EXPECT_EQ("de_CH", Narrow(texts[4]));
    EXPECT_EQ("/tmp/l", Narrow(texts[5]));
    EXPECT_EQ("/tmp/l/OplLog.ini", Narrow(texts[6]));
    EXPECT_NE(std::string::npos, Narrow(texts[1]).find("resources/platform/strings.properties"));
    // On success all seven strings are set, so each is released without a null check.
    for (CFStringRef text : texts) {
        CFRelease(text);
    }

    CFStringRef language = nullptr;
    ASSERT_EQ(0, odngNativeHelpers::GetDefaultUILanguage(&language));
    EXPECT_EQ("en_US", Narrow(language));
    // Returns -1 when the out-parameter already holds a string, and leaves that string untouched,
    // as the next check shows.
    EXPECT_EQ(-1, CConfigurationNonOpl::GetNativeLibDir(&language)); // already set
    EXPECT_EQ("en_US", Narrow(language));
    CFRelease(language);
    CFStringRef home = nullptr;
    ASSERT_EQ(0, CConfigurationNonOpl::GetUserHome(&home));
    EXPECT_EQ(m_Dir.Path(), Narrow(home));
    CFRelease(home);
}

} // namespace
