/*
 * Tests CLogCfg, which reads an ini file with Output, Global and NamespaceSeverity sections. The
 * file switches targets, sets the log path, file size limit and minimum severity, and sets the
 * severity variables of registered namespaces. A missing file is created from the defaults, and
 * lines are appended for registered names the file does not list. Each test sets the file through
 * Read, which writes the text and then calls SetCfgFile; SetCfgFile reads the file at once, so its
 * effects can be checked on the next line. Separate tests cover change detection, the line parser
 * and the value converter.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opl/system/log/tests/TestLog.h"
#include "opl/testing/Fifo.h"

namespace {

using namespace opl::system::log;
using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;
using opl::testing::FileMode;
using opl::testing::LogFixture;
using opl::testing::Narrow;
using opl::testing::ReadFile;
using opl::testing::Wide;
using opl::testing::WriteFile;

// The namespace lines a configuration appends for the registered names it was not told about,
// in the order of the configuration's map.
std::string AppendedLines(std::set<std::string> names, const std::set<std::string>& listed, int severity)
{
    // The set merges the caller's names with every registered name and sorts them. For example,
    // names {"alpha"}, listed {"logtest"} and severity 1 give "alpha = 1\n", plus one such line
    // for each other registered name that is not listed.
    for (const CStrA& known : CLogNamespacesContainer::stInstance()->CopyNames()) {
        names.insert(known.Get());
    }
    std::string lines;
    for (const std::string& name : names) {
        if (listed.count(name) == 0) {
            lines += name + " = " + std::to_string(severity) + "\n";
        }
    }
    return lines;
}

class LogCfgTest : public LogFixture {
protected:
    std::string CfgPath() const { return m_dir.Path("OplLog.ini"); }

    void Read(const std::string& text)
    {
        WriteFile(CfgPath(), text);
        // SetCfgFile reads the file right away; no separate ReadConfig call is needed.
        m_cfg.SetCfgFile(Wide(CfgPath()));
    }

    CLogCfg m_cfg{"LogTest"};
};

TEST_F(LogCfgTest, MissingFileIsCreatedWithDefaultsAndReadBack)
{
    // The path holds a space and two folders that do not exist yet; SetCfgFile creates both
    // folders and the file.
    std::string path = m_dir.Path("conf dir/sub/OplLog.ini");
    std::atomic<int> alpha{5};
    m_cfg.AddLogNamespace(CStrA("alpha"), &alpha);
    m_cfg.SetCfgFile(Wide(path));

    std::string golden = ReadFile(OPL_LOG_TEST_DATA "/default-OplLog.ini");
    ASSERT_FALSE(golden.empty());
    // The new file is the default text followed by one line per unlisted namespace at severity 1,
    // the default minimum.
    EXPECT_EQ(ReadFile(path), golden + AppendedLines({"alpha"}, {}, 1));
    EXPECT_EQ(FileMode(path), 0600u);
    EXPECT_EQ(FileMode(m_dir.Path("conf dir")), 0700u);
    // alpha started at 5; reading the created file lowers it to 1.
    EXPECT_EQ(alpha.load(), 1);
    for (FLogTarget* t = CLogTargets::GetNextTarget(nullptr); t != nullptr; t = CLogTargets::GetNextTarget(t)) {
        // 2048000 is 2000 units of 1024 bytes, the same scaling the Global cases show for
        // MaxFileSize.
        EXPECT_EQ(t->MaxLogSizeBytes().load(), 2048000u) << t->MyName();
    }
    EXPECT_EQ(m_cfg.GetMinSeverity(), 1);
}

TEST_F(LogCfgTest, LinesAreClassified)
{
    struct Case {
        const char* line;
        int kind;
        const char* key;
        const char* value;
    };
    // Kind 0 is a section header, whose name goes into key; kind 1 is key = value; kind 2 is
    // ignored. Quotes protect semicolons, only the first '=' splits, text around the brackets is
    // dropped, and spaces inside the brackets are kept.
    const Case cases[] = {
        {"key = value", 1, "key", "value"},
        {" \tkey\t = \t\"quoted value\" \t", 1, "key", "quoted value"},
        {"path = \"a;b\" ; comment", 1, "path", "a;b"},
        {"a = b ; c = d", 1, "a", "b"},
        {"k = v=w", 1, "k", "v=w"},
        {"k =", 1, "k", ""},
        {"; comment = x", 2, "", ""},
        {"", 2, "", ""},
        {"   ", 2, "", ""},
        {"[Output]", 0, "Output", ""},
        {"x [ Output ] y", 0, " Output ", ""},
        {"[a]", 0, "a", ""},
        {"[]", 2, "", ""},
        {"[x", 2, "", ""},
        {"]x[", 2, "", ""},
        {"no separator", 2, "", ""},
        {"\"[in;quotes]\"", 0, "in;quotes", ""},
    };
    for (const Case& c : cases) {
        CStrA key, value;
        EXPECT_EQ(CLogCfg::ParseCfgLine(CStrA(c.line), key, value), c.kind) << "'" << c.line << "'";
        // An ignored line leaves key and value unspecified, so they are checked only for the other
        // kinds.
        if (c.kind != 2) {
            EXPECT_STREQ(key.Get(), c.key) << c.line;
            EXPECT_STREQ(value.Get(), c.value) << c.line;
        }
    }
}

TEST_F(LogCfgTest, OutputSectionSwitchesTargets)
{
    struct Case {
        const char* text;
        int xml;
    };
    // Section and key names match regardless of case, but word values must be lowercase, so
    // "Enabled" is rejected. A section name padded inside its brackets does not match, and
    // carriage returns are dropped even inside a key. A last line without a newline is still read.
    const Case cases[] = {
        {"[output]\nxmlfile = enabled\n", 1},
        {"[Output]\nXmlFile = Enabled\n", 0},
        {"[Output]\nXmlFile = 7\n", 1},
        {"[Output]\nXmlFile = -1\n", 0},
        {"[Output]\nXmlFile = 1x\n", 0},
        {"[ Output ]\nXmlFile = 1\n", 0},
        {"XmlFile = 1\n", 0},
        {"[Global]\nXmlFile = 1\n", 0},
        {"[OUTPUT] ; section\nxmlfile=\"1\" ; on\n", 1},
        {"[Output]\r\nXml\rFile = 1\r\n", 1},
        {"[Output]\nXmlFile = 1", 1},
    };
    for (const Case& c : cases) {
        // Reset before each reading, so each result comes only from that case's text.
        CLogTargets::GetLogTargetXmlFile().Enabled() = 0;
        Read(c.text);
        EXPECT_EQ(CLogTargets::GetLogTargetXmlFile().Enabled().load(), c.xml) << c.text;
    }
    Read("[Output]\nTextFile = disabled\nDebug = 0\n");
    EXPECT_EQ(CLogTargets::GetLogTargetTextFile().Enabled().load(), 0);
    Read("[Output]\nTextFile = 3\n");
    // A nonzero number such as 3 is stored as 1.
    EXPECT_EQ(CLogTargets::GetLogTargetTextFile().Enabled().load(), 1);
}

TEST_F(LogCfgTest, GlobalSection)
{
    // A semicolon inside quotes is part of the value, not a comment. The trailing "//" is dropped,
    // leaving exactly one slash before the file name.
    std::string dir = m_dir.Path("logs;here");
    Read("[global]\nlogpath = \"" + dir + "//\" ; comment\n");
    EXPECT_EQ(Narrow(CLogTargets::GetLogTargetTextFile().GetLogFileName()), dir + "/opl_LogTest.log");
    EXPECT_EQ(Narrow(CLogTargets::GetLogTargetXmlFile().GetLogFileName()), dir + "/opl_LogTest.log.xml");

    struct Case {
        const char* value;
        std::uint64_t bytes;
    };
    // MaxFileSize counts units of 1024 bytes: "2000" gives 2048000. Values of 4000000 or more give
    // 4096000000, and the invalid values that follow do not lower it.
    const Case cases[] = {
        {"1", 1024u},          {"2000", 2048000u},  {"2097152", 2147483648u},     {"4000000", 4096000000u},
        {"lots", 4096000000u}, {"-5", 4096000000u}, {"99999999999", 4096000000u},
    };
    for (const Case& c : cases) {
        Read(std::string("[Global]\nMaxFileSize = ") + c.value + "\n");
        EXPECT_EQ(CLogTargets::GetLogTargetTextFile().MaxLogSizeBytes().load(), c.bytes) << c.value;
    }
    Read("[Global]\nMinSeverity = warning\n");
    EXPECT_EQ(m_cfg.GetMinSeverity(), 2);
}

TEST_F(LogCfgTest, NamespaceSeveritiesAndTheMinimum)
{
    std::atomic<int> alpha{5}, beta{5}, gamma{5};
    m_cfg.AddLogNamespace(CStrA("alpha"), &alpha);
    m_cfg.AddLogNamespace(CStrA("gamma"), &gamma);
    // alpha is listed twice, beta is listed but not registered yet, and gamma is registered but
    // not listed.
    const std::string text =
        "[NamespaceSeverity]\nalpha = 4\nalpha = 2\nbeta = 1\nlogtest = detail\n[Global]\nMinSeverity = 3\n";
    Read(text);
    EXPECT_EQ(alpha.load(), 4) << "the first line of a namespace wins";
    EXPECT_EQ(gamma.load(), 3) << "unlisted: the minimum";

    m_cfg.AddLogNamespace(CStrA("beta"), &beta);
    // On a later reading, a written value below MinSeverity is raised to it: beta's 1 becomes 3,
    // while alpha's 4 stays.
    EXPECT_EQ(beta.load(), 1) << "a later registration takes the value as written";
    m_cfg.ReadConfig();
    EXPECT_EQ(beta.load(), 3) << "until the next reading raises it";

    // Only the unlisted names are appended, under a new section header because the file ended
    // inside Global. The text is appended once, although the file was read twice.
    std::string appended = ReadFile(CfgPath()).substr(text.size());
    EXPECT_EQ(appended, "[NamespaceSeverity]\n" + AppendedLines({"alpha", "gamma"}, {"alpha", "beta", "logtest"}, 3))
        << "appended under their own section, once, although the file ended in another one";

    // A namespace whose line goes away returns to the minimum and is listed again.
    Read("[Global]\nMinSeverity = 2\n[NamespaceSeverity]\nbeta = 5\n");
    EXPECT_EQ(alpha.load(), 2);
    EXPECT_EQ(beta.load(), 5);
    EXPECT_NE(ReadFile(CfgPath()).find("\nalpha = 2\n"), std::string::npos);

    // After RemLogNamespace the configuration no longer writes through the registered pointer.
    m_cfg.RemLogNamespace(CStrA("gamma"));
    gamma = 9;
    m_cfg.ReadConfig();
    EXPECT_EQ(gamma.load(), 9) << "a removed namespace is no longer set";
}

TEST_F(LogCfgTest, AppendedLinesStartOnTheirOwnLine)
{
    std::atomic<int> alpha{5};
    m_cfg.AddLogNamespace(CStrA("alpha"), &alpha);
    const std::string text = "[NamespaceSeverity]\nlogtest = 2";
    Read(text);
    // Because the file lacks a final newline, one is added before the appended lines.
    EXPECT_EQ(ReadFile(CfgPath()), text + "\n" + AppendedLines({"alpha"}, {"logtest"}, 1));

    // A reading that finds everything listed changes nothing.
    std::string complete = ReadFile(CfgPath());
    // The second reading finds every namespace listed, so it rewrites nothing.
    m_cfg.ReadConfig();
    EXPECT_EQ(ReadFile(CfgPath()), complete);
}

TEST_F(LogCfgTest, ChangesAreNoticedByModificationTime)
{
    // A negative interval makes every IsConfigChanged call test the file.
    CLogCfg::stChangeTestIntervalS() = -1;
    m_cfg.SetCfgFile(Wide(CfgPath())); // creates the default file
    // Creating the file changes its modification time after SetCfgFile took its own look, so the
    // first test reports a change and the second does not.
    EXPECT_TRUE(m_cfg.IsConfigChanged()) << "creating the file changed it once more";
    EXPECT_FALSE(m_cfg.IsConfigChanged());

    WriteFile(CfgPath(), "[Output]\nXmlFile = 1\n");
    // Only the modification time is moved (the access time is omitted), so the rewrite is seen
    // even within the same second.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, CfgPath().c_str(), times, 0), 0);
    m_cfg.ReadConfigIfChanged();
    EXPECT_EQ(CLogTargets::GetLogTargetXmlFile().Enabled().load(), 1);

    std::filesystem::remove(CfgPath());
    // A deleted file is not a change; only SetCfgFile creates the file.
    EXPECT_FALSE(m_cfg.IsConfigChanged());
    m_cfg.ReadConfigIfChanged();
    EXPECT_FALSE(std::filesystem::exists(CfgPath())) << "a deleted file is not made again";
    EXPECT_EQ(CLogTargets::GetLogTargetXmlFile().Enabled().load(), 1) << "the settings stay";
}

// A FIFO in place of the file is neither waited on nor replaced, and the settings stay.
TEST_F(LogCfgTest, AFifoIsNotRead)
{
    CLogCfg::stChangeTestIntervalS() = -1;
    Read("[Output]\nXmlFile = 1\n");
    ASSERT_EQ(CLogTargets::GetLogTargetXmlFile().Enabled().load(), 1);
    std::filesystem::remove(CfgPath());
    ASSERT_TRUE(opl::testing::MakeFifo(CfgPath()));
    RetCodeFull rc;
    // Opening a FIFO for reading would block without a writer, so the check passes only if both
    // calls return.
    EXPECT_TRUE(opl::testing::ReturnsWithoutAWriter({CfgPath()}, [&] {
        m_cfg.SetCfgFile(Wide(CfgPath()));
        EXPECT_FALSE(m_cfg.IsConfigChanged());
        rc = m_cfg.ReadConfig();
    }));
    // A FIFO in place of the file makes ReadConfig fail with O_E_ACCESS_DENIED, and the node is
    // left as it is.
    EXPECT_EQ(rc, O_E_ACCESS_DENIED) << Narrow(CStrW(rc.Dump()));
    EXPECT_EQ(CLogTargets::GetLogTargetXmlFile().Enabled().load(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(CfgPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(LogCfgTest, ChangeTestWaitsForItsInterval)
{
    // SetCfgFile has just tested the file, so with a 1000 s interval the next test is not due yet.
    CLogCfg::stChangeTestIntervalS() = 1000;
    m_cfg.SetCfgFile(Wide(CfgPath()));
    EXPECT_FALSE(m_cfg.IsConfigChanged()) << "tested during SetCfgFile, so not again yet";
}

TEST_F(LogCfgTest, ValuesAreNumbersOrWords)
{
    struct Case {
        const char* text;
        RetCodePi code;
        int value;
    };
    // A number is decimal, may have leading spaces and must lie from 0 to 2147483647; words must
    // be lowercase. Any failure returns O_E_NOT_FOUND and leaves the output at -7.
    const Case cases[] = {
        {"0", O_S_OK, 0},
        {"5", O_S_OK, 5},
        {"  12", O_S_OK, 12},
        {"2147483647", O_S_OK, 2147483647},
        {"enabled", O_S_OK, 1},
        {"disabled", O_S_OK, 0},
        {"none", O_S_OK, 0},
        {"error", O_S_OK, 1},
        {"warning", O_S_OK, 2},
        {"info", O_S_OK, 3},
        {"function", O_S_OK, 4},
        {"detail", O_S_OK, 5},
        {"Detail", O_E_NOT_FOUND, -7},
        {"-1", O_E_NOT_FOUND, -7},
        {"2147483648", O_E_NOT_FOUND, -7},
        {"", O_E_NOT_FOUND, -7},
        {"on", O_E_NOT_FOUND, -7},
    };
    for (const Case& c : cases) {
        int value = -7;
        EXPECT_EQ(CLogCfg::CCfgVal::ToNumber(CStrA(c.text), &value).Num().Value(), c.code.Value()) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // A null output pointer is rejected before the text is looked at.
    EXPECT_EQ(CLogCfg::CCfgVal::ToNumber(CStrA("1"), nullptr), O_E_INVALID_PARAMETER);
}

} // namespace
