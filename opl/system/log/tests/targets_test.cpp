#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "opl/system/log/tests/TestLog.h"
#include "opl/testing/Fifo.h"
#include "opl/testing/Seccomp.h"
#include "opl/testing/Wait.h"

namespace {

using namespace opl::system::log;
using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;
using opl::testing::CountOf;
using opl::testing::Dump;
using opl::testing::FileMode;
using opl::testing::LogFixture;
using opl::testing::ReadFile;
using opl::testing::Wide;
using opl::testing::WriteFile;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kXmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<?xml-stylesheet type=\"text/xsl\" href=\"oplog.xsl\"?>\n<oplog>\n";

// A message with every header field fixed, so that the entry can be compared byte for byte.
struct CFixedMessage {
    CLogInfo info{"logtest"};
    CLogMsg message;

    CFixedMessage(const char* function, const char* text, ELogSeverity severity = SevInfo) : message(&info, function)
    {
        message.Init(severity);
        message.Hdr().time = opl::types::CTime::CParsedTime(951782400); // 2000-02-29 00:00:00
        message.Hdr().tick = ((1LL * 3600 + 2 * 60 + 3) * 1000000) + 4 * 1000 + 5;
        message.Hdr().pid = 42;
        message.Hdr().image = "prog";
        message.Hdr().thread = opl::system::utils::CPlatformSysInfo::ThreadIdType(static_cast<pthread_t>(0x1234567890));
        message.TextA() = text;
    }
};

constexpr const char* kFixedHeader =
    "[Info ] MOD=LogTest    TIME=2000/02/29 00:00:00 UPT=01:02:03,004.005.000 PID=   42 prog\tTID=878082192 "
    "EIP=0x00000000 (logtest::CFoo::Bar)\n";

TEST(LogMessageTest, SeverityNames)
{
    const char* expected[] = {"*****", "Error", "Warn", "Info", "Funct", "Detl"};
    for (int s = 0; s < 6; ++s) {
        EXPECT_STREQ(CLogSeverity::SeverityA(static_cast<ELogSeverity>(s)), expected[s]);
        EXPECT_STREQ(CLogSeverity::stGetSeverityA()[s], expected[s]);
    }
}

TEST(LogMessageTest, NamespacesAreUniqueIgnoringCase)
{
    CLogNamespacesContainer* names = CLogNamespacesContainer::stInstance();
    names->AddNamespace("CaseTest");
    names->AddNamespace("CASETEST");
    names->AddNamespace("casetest");
    size_t found = 0;
    for (const CStrA& name : names->CopyNames()) {
        if (name.CaseInsensitive().Compare("casetest") == 0) {
            ++found;
            EXPECT_STREQ(name.Get(), "CaseTest");
        }
    }
    EXPECT_EQ(found, 1u);
}

TEST(LogMessageTest, InitTakesTheProcessFacts)
{
    CLogInfo info("logtest");
    CLogMsg message(&info, nullptr);
    EXPECT_EQ(message.GetFunction(), nullptr);
    EXPECT_EQ(message.Hdr().severity, SevDetail);
    message.Init(SevWarning);
    EXPECT_EQ(message.Hdr().severity, SevWarning);
    EXPECT_EQ(message.Hdr().pid, static_cast<int>(::getpid()));
    EXPECT_STREQ(message.Hdr().image.Get(), "opl_log_tests");
    EXPECT_GT(message.Hdr().tick, 0);
    EXPECT_TRUE(::pthread_equal(message.Hdr().thread.GetPlfTid(), ::pthread_self()));
    EXPECT_EQ(message.GetLogInfo(), &info);
}

TEST(LogEntryTest, TextEntryByteForByte)
{
    CLogTargetTextFile target;
    struct Case {
        const char* text;
        const wchar_t* wide;
        std::string body;
    };
    const Case cases[] = {
        {"hello", L"", "hello"},
        {"one line feed\n", L"", "one line feed"},
        {"two line feeds\n\n", L"", "two line feeds\n"},
        {"narrow\n", L"wide \u00E9\n", "narrowwide \xC3\xA9"},
        {"100% sure", L"", "100% sure"},
    };
    for (const Case& c : cases) {
        CFixedMessage fixed("CFoo::Bar", c.text);
        fixed.message.TextW() = c.wide;
        CStrA& entry = target.GetLogMsg(fixed.message);
        EXPECT_EQ(std::string(entry.Get(), entry.Length()), kFixedHeader + c.body + "\n----\n") << c.text;
    }
}

TEST(LogEntryTest, UnconvertibleWideTextIsReplacedByTheDump)
{
    CLogTargetTextFile target;
    CFixedMessage fixed("CFoo::Bar", "before ");
    fixed.message.TextW().Append(static_cast<wchar_t>(0xD800));
    CStrA& entry = target.GetLogMsg(fixed.message);
    std::string text(entry.Get(), entry.Length());
    EXPECT_EQ(text.rfind(std::string(kFixedHeader) + "before PI: 0x1004", 0), 0u) << text;
    EXPECT_NE(text.find("UTF: Illegal Input"), std::string::npos);
}

TEST(LogEntryTest, MissingFunctionShowsAQuestionMark)
{
    CLogTargetTextFile text;
    CLogTargetXmlFile xml;
    CFixedMessage fixed(nullptr, "x");
    std::string entry = text.GetLogMsg(fixed.message).Get();
    EXPECT_NE(entry.find("EIP=0x00000000 (logtest::?)\n"), std::string::npos) << entry;
    entry = xml.GetLogMsg(fixed.message).Get();
    EXPECT_NE(entry.find(" func=\"logtest::?\">\n "), std::string::npos) << entry;
}

TEST(LogEntryTest, XmlEntryEscapesTheTextOnly)
{
    CLogTargetXmlFile target;
    CFixedMessage fixed("CFoo::Bar", "a<b>&c\n");
    CStrA& entry = target.GetLogMsg(fixed.message);
    EXPECT_EQ(
        std::string(entry.Get(), entry.Length()),
        "<log sev=\"Info\" mod=\"LogTest\" time=\"2000/02/29 00:00:00\" upt=\"01:02:03,004.005.000\" pfn=\"prog\" "
        "pid=\"42\" tid=\"878082192\" eip=\"0x00000000\" func=\"logtest::CFoo::Bar\">\n a&lt;b&gt;&amp;c\n</log>\n");

    const char* cases[][2] = {
        {"&", "&amp;"},         {"x>", "x&gt;"},
        {"&amp;", "&amp;amp;"}, {"<<>>", "&lt;&lt;&gt;&gt;"},
        {"plain", "plain"},     {"a&<>b>&<c", "a&amp;&lt;&gt;b&gt;&amp;&lt;c"},
    };
    for (const auto& c : cases) {
        CStrA text("HEAD");
        text.Append(c[0]);
        text.Append("TAIL");
        CLogTargetXmlFile::ReplaceXmlSpecialCharsA(text, 4, text.Length() - 4);
        EXPECT_EQ(std::string(text.Get()), std::string("HEAD") + c[1] + "TAIL") << c[0];
    }
    CStrA untouched("a<b");
    CLogTargetXmlFile::ReplaceXmlSpecialCharsA(untouched, 2, 2);
    EXPECT_STREQ(untouched.Get(), "a<b");
}

class FileTargetTest : public LogFixture {
protected:
    RetCodeFull WriteTo(FLogTarget& target, const char* text, const char* function = "CFoo::Bar")
    {
        CLogInfo info("logtest");
        CLogMsg message(&info, function);
        message.Init(SevInfo);
        message.TextA() = text;
        return target.Write(message);
    }

    static bool XmlIsWellFormed(const std::string& path)
    {
        std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }

    static bool HaveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

    // The files that torn XML logs were set aside to, by name.
    std::vector<std::string> SetAsideLogs() const
    {
        std::vector<std::string> found;
        const std::string prefix = std::filesystem::path(XmlLog()).filename().string() + ".torn-";
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) {
                found.push_back(entry.path().string());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    void RemoveSetAsideLogs() const
    {
        for (const std::string& path : SetAsideLogs()) {
            std::filesystem::remove(path);
        }
    }

    // Writes the entries into a new XML log through a target of its own: the log without its
    // closing tag, which ends with the last entry.
    std::string WholeXmlLogOf(std::initializer_list<const char*> entries)
    {
        CLogTargetXmlFile target;
        target.Enabled() = 1;
        target.SetLogPath(Wide(m_dir.Path()));
        for (const char* text : entries) {
            EXPECT_EQ(WriteTo(target, text), O_S_OK);
        }
        const std::string xml = ReadFile(XmlLog());
        EXPECT_EQ(xml.substr(xml.size() - 9), "</oplog>\n");
        return xml.substr(0, xml.size() - 9);
    }
};

TEST_F(FileTargetTest, WithoutLogDirectoryNothingIsWritten)
{
    CLogTargetTextFile target;
    RetCodeFull rc = WriteTo(target, "lost");
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_NE(Dump(rc).find("  Log file open error\n"), std::string::npos) << Dump(rc);
    EXPECT_EQ(std::filesystem::directory_iterator(m_dir.Path()), std::filesystem::directory_iterator());

    CLogTargetXmlFile xml;
    EXPECT_EQ(WriteTo(xml, "off by default"), O_S_FALSE);
}

TEST_F(FileTargetTest, NewTextFileStartsWithBomSystemInfoAndBuildLine)
{
    CLogTargetTextFile target;
    target.SetLogPath(Wide(m_dir.Path()));
    ASSERT_EQ(WriteTo(target, "first"), O_S_OK);
    ASSERT_EQ(WriteTo(target, "second\n"), O_S_OK);
    std::string log = ReadFile(TextLog());
    const std::regex layout(
        kBom + "PROGRAM_MODULE=LogTest\tSYSTEM_VERSION=[0-9.]+ "
               "[^\t\n]*\tCPU_COUNT=[0-9]+\tLOGICAL_CPUs=[0-9]+\tCPU_CORES=[0-9]+"
               "\n==========\nBUILD [A-Z][a-z][a-z] [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\tLogTest\n"
               "\\[Info \\] MOD=LogTest    TIME=[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
               "UPT=[0-9]{2,}:[0-9]{2}:[0-9]{2},[0-9]{3}\\.[0-9]{3}\\.000 PID= *[0-9]+ opl_log_tests\tTID=-?[0-9]+ "
               "EIP=0x00000000 \\(logtest::CFoo::Bar\\)\nfirst\n----\n"
               "\\[Info \\] [^\n]*\nsecond\n----\n");
    EXPECT_TRUE(std::regex_match(log, layout)) << log;
    EXPECT_EQ(FileMode(TextLog()), 0600u);
}

TEST_F(FileTargetTest, EachProcessStartMarksTheFileWithABuildLine)
{
    CLogTargetTextFile target;
    target.SetLogPath(Wide(m_dir.Path()));
    ASSERT_EQ(WriteTo(target, "one"), O_S_OK);
    ASSERT_EQ(WriteTo(target, "two"), O_S_OK);
    EXPECT_EQ(CountOf(ReadFile(TextLog()), "BUILD "), 1u);
    CLogTargetTextFile::BuildInfoWritten() = 0; // as in a new process appending to the file
    ASSERT_EQ(WriteTo(target, "three"), O_S_OK);
    std::string log = ReadFile(TextLog());
    EXPECT_EQ(CountOf(log, "BUILD "), 2u);
    EXPECT_LT(log.rfind("BUILD "), log.find("three"));
    EXPECT_EQ(CountOf(log, kBom), 1u);
}

// The build record's flag is one per kind of target, shared by its targets: two of one kind may
// write at once in two threads (the thread sanitizer sees no race on it).
TEST_F(FileTargetTest, TargetsOfOneKindWriteAtOnceInTwoThreads)
{
    for (const bool xml : {false, true}) {
        std::vector<std::string> dirs;
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            dirs.push_back(m_dir.Path((xml ? "xml " : "text ") + std::to_string(t)));
            threads.emplace_back([&, dir = dirs.back()] {
                CLogTargetTextFile text;
                CLogTargetXmlFile markup;
                FLogTarget& target = xml ? static_cast<FLogTarget&>(markup) : text;
                target.Enabled() = 1;
                static_cast<CLogTargetFile&>(target).SetLogPath(Wide(dir));
                for (int entry = 0; entry < 20; ++entry) {
                    EXPECT_EQ(WriteTo(target, "entry"), O_S_OK);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        (xml ? CLogTargetXmlFile::BuildInfoWritten() : CLogTargetTextFile::BuildInfoWritten()) = 0;
    }
}

TEST_F(FileTargetTest, FullTextFileMovesToBak)
{
    CLogTargetTextFile target;
    target.SetLogPath(Wide(m_dir.Path()));
    WriteFile(TextLog() + ".bak", "older backup");
    ASSERT_EQ(WriteTo(target, "fills the file"), O_S_OK);
    std::string full = ReadFile(TextLog());
    target.MaxLogSizeBytes() = full.size();
    ASSERT_EQ(WriteTo(target, "after rotation"), O_S_OK);
    EXPECT_EQ(ReadFile(TextLog() + ".bak"), full);
    std::string fresh = ReadFile(TextLog());
    EXPECT_EQ(fresh.rfind(kBom + "PROGRAM_MODULE=LogTest\t", 0), 0u);
    EXPECT_EQ(CountOf(fresh, "\n==========\nBUILD "), 1u);
    EXPECT_NE(fresh.find("after rotation\n----\n"), std::string::npos);
    EXPECT_EQ(fresh.find("fills the file"), std::string::npos);
    EXPECT_EQ(FileMode(TextLog()), 0600u);

    target.MaxLogSizeBytes() = 0; // every message of an existing file rotates it first
    ASSERT_EQ(WriteTo(target, "alone"), O_S_OK);
    EXPECT_NE(ReadFile(TextLog() + ".bak").find("after rotation"), std::string::npos);
    EXPECT_EQ(CountOf(ReadFile(TextLog()), "\n----\n"), 1u);
}

TEST_F(FileTargetTest, LogDirectoryWithBlanksIsMade)
{
    CLogTargetTextFile target;
    std::string dir = m_dir.Path("my logs/deeper level");
    target.SetLogPath(Wide(dir));
    EXPECT_EQ(opl::testing::Narrow(target.GetLogFileName()), dir + "/opl_LogTest.log");
    ASSERT_EQ(WriteTo(target, "in blanks"), O_S_OK);
    EXPECT_NE(ReadFile(dir + "/opl_LogTest.log").find("in blanks"), std::string::npos);
    EXPECT_EQ(FileMode(m_dir.Path("my logs")), 0700u);
    EXPECT_EQ(FileMode(dir), 0700u);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path("my")));
}

TEST_F(FileTargetTest, LogDirectoryExpandsHomeAndVariables)
{
    ::setenv("OPL_LOG_TEST_DIR", m_dir.Path().c_str(), 1);
    CLogTargetTextFile target;
    target.SetLogPath(Wide("$OPL_LOG_TEST_DIR/sub dir"));
    EXPECT_EQ(opl::testing::Narrow(target.GetLogFileName()), m_dir.Path("sub dir/opl_LogTest.log"));
    ::unsetenv("OPL_LOG_TEST_DIR");
}

TEST_F(FileTargetTest, UncreatableDirectoryFailsEveryTime)
{
    WriteFile(m_dir.Path("plain"), "a file, not a directory");
    CLogTargetTextFile target;
    target.SetLogPath(Wide(m_dir.Path("plain/sub")));
    for (int i = 0; i < 2; ++i) {
        RetCodeFull rc = WriteTo(target, "lost");
        EXPECT_EQ(rc, O_E_FAILURE);
        EXPECT_NE(Dump(rc).find("  Log file open error\n"), std::string::npos);
    }
}

// Text that XML 1.0 cannot hold, in the text and in the names of the header: each such character
// and each byte that is not UTF-8 stands as a visible escape where it was, a backslash that would
// read as one is escaped itself, valid UTF-8 passes as it is, the XML log parses, and the text
// log keeps the bytes.
TEST_F(FileTargetTest, AnXmlEntryWritesWhatXmlCannotHoldAsVisibleEscapes)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    struct Row {
        std::string text;
        std::string xml;
    };
    std::vector<Row> rows;
    const auto hex = [](unsigned char byte) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        return std::string(escape);
    };
    for (unsigned c = 0; c < 0x20; ++c) {
        if (c != '\t' && c != '\n' && c != '\r') {
            rows.push_back({std::string(1, static_cast<char>(c)), hex(static_cast<unsigned char>(c))});
        }
    }
    const std::vector<Row> more = {
        {"\xEF\xBF\xBE", "\\xEF\\xBF\\xBE"},                 // U+FFFE
        {"\xEF\xBF\xBF", "\\xEF\\xBF\\xBF"},                 // U+FFFF
        {"x\xFF\xFEy", "x\\xFF\\xFEy"},                      // no UTF-8 at all
        {"\x80", "\\x80"},                                   // a lone continuation byte
        {"\xC3", "\\xC3"},                                   // cut short at the end
        {"\xC3(", "\\xC3("},                                 // cut short before ASCII
        {"\xC0\xAF", "\\xC0\\xAF"},                          // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                 // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},        // above U+10FFFF
        {"\\x01", "\\x5Cx01"},                               // the text's own escape-like words
        {"\\\x01", "\\\\x01"},                               // a backslash before an escape
        {"C:\\dir\\", "C:\\dir\\"},                          // other backslashes
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E\xEF\xBF\xBD", // ä € U+1D11E U+FFFD
         "\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E\xEF\xBF\xBD"},
        {"\x7F\ta\nb", "\x7F\ta\nb"},
        {"a\rb", "a&#13;b"},
        {"<&>", "&lt;&amp;&gt;"},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    CLogTargetTextFile text;
    CLogTargetXmlFile xml;
    xml.Enabled() = 1;
    text.SetLogPath(Wide(m_dir.Path()));
    xml.SetLogPath(Wide(m_dir.Path()));
    for (const Row& row : rows) {
        CLogInfo info("logtest");
        CLogMsg message(&info, "CFoo::Bar");
        message.Init(SevInfo);
        const std::string entry = "before " + row.text + " after";
        message.TextA().Append(entry.data(), entry.size());
        ASSERT_EQ(text.Write(message), O_S_OK);
        ASSERT_EQ(xml.Write(message), O_S_OK);
    }
    // Names that the header takes from outside.
    CLogInfo odd("name\x01\"<");
    const std::string function = "CFoo::\x1B\xFF\t\n\"&";
    CLogMsg named(&odd, function.c_str());
    named.Init(SevInfo);
    named.Hdr().image = "pro\"g\x02 &\r";
    named.TextA() = "named";
    ASSERT_EQ(xml.Write(named), O_S_OK);

    const std::string log = ReadFile(XmlLog());
    const std::string textLog = ReadFile(TextLog());
    for (const Row& row : rows) {
        EXPECT_EQ(CountOf(log, ">\n before " + row.xml + " after\n</log>\n"), 1u) << row.xml;
        EXPECT_EQ(CountOf(textLog, "\nbefore " + row.text + " after\n----\n"), 1u) << row.xml;
    }
    EXPECT_NE(log.find(" pfn=\"pro&quot;g\\x02 &amp;&#13;\" "), std::string::npos) << log;
    EXPECT_NE(log.find(" func=\"name\\x01&quot;&lt;::CFoo::\\x1B\\xFF&#9;&#10;&quot;&amp;\">\n named\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(XmlIsWellFormed(XmlLog())) << log;
}

TEST_F(FileTargetTest, XmlStaysWellFormedOverManyEntriesAndRotation)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    CLogTargetXmlFile target;
    target.Enabled() = 1;
    target.SetLogPath(Wide(m_dir.Path()));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(WriteTo(target, i % 2 == 0 ? "a<b>&c" : "ends with a special &"), O_S_OK);
    }
    std::string xml = ReadFile(XmlLog());
    EXPECT_EQ(xml.rfind(kXmlHeader + "<info program_module=\"LogTest\" system_version=\"", 0), 0u);
    EXPECT_EQ(CountOf(xml, "<build date=\""), 1u);
    EXPECT_EQ(CountOf(xml, "</oplog>\n"), 1u);
    EXPECT_EQ(xml.substr(xml.size() - 9), "</oplog>\n");
    EXPECT_EQ(CountOf(xml, "\n a&lt;b&gt;&amp;c\n</log>\n"), 10u);
    EXPECT_EQ(CountOf(xml, "\n ends with a special &amp;\n</log>\n"), 10u);
    EXPECT_TRUE(XmlIsWellFormed(XmlLog())) << xml;
    EXPECT_EQ(FileMode(XmlLog()), 0600u);

    target.MaxLogSizeBytes() = 1;
    ASSERT_EQ(WriteTo(target, "after rotation"), O_S_OK);
    EXPECT_TRUE(XmlIsWellFormed(XmlLog() + ".bak"));
    EXPECT_TRUE(XmlIsWellFormed(XmlLog()));
    EXPECT_EQ(ReadFile(XmlLog() + ".bak"), xml);
    EXPECT_EQ(CountOf(ReadFile(XmlLog()), "<log "), 1u);
}

// A limit of 2 GiB and more: the size test must not read a 32-bit position. A sparse file of
// 3 GiB takes no room on the disk.
TEST_F(FileTargetTest, FilesAboveALimitBeyondTwoGibibytesAreRotated)
{
    constexpr off_t kThreeGiB = off_t{3} << 30;
    CLogTargetTextFile text;
    CLogTargetXmlFile xml;
    struct Case {
        FLogTarget* target;
        std::string path;
    };
    const Case cases[] = {{&text, TextLog()}, {&xml, XmlLog()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        c.target->Enabled() = 1;
        c.target->SetLogPath(Wide(m_dir.Path()));
        c.target->MaxLogSizeBytes() = 2500000000ull;
        WriteFile(c.path, "");
        ASSERT_EQ(::truncate(c.path.c_str(), kThreeGiB), 0);
        ASSERT_EQ(WriteTo(*c.target, "after rotation"), O_S_OK);
        ASSERT_TRUE(std::filesystem::exists(c.path + ".bak")) << "not rotated";
        EXPECT_EQ(std::filesystem::file_size(c.path + ".bak"), static_cast<std::uintmax_t>(kThreeGiB));
        EXPECT_LT(std::filesystem::file_size(c.path), 4096u);
        std::filesystem::remove(c.path + ".bak");
    }
}

TEST_F(FileTargetTest, XmlClosingTagIsRewrittenOnlyWhenItIsThere)
{
    CLogTargetXmlFile target;
    target.Enabled() = 1;
    target.SetLogPath(Wide(m_dir.Path()));
    struct Case {
        std::string existing;
        std::string kept; // what stays in front of the new entry
    };
    const Case cases[] = {
        {kXmlHeader + "</oplog>\n", kXmlHeader},
        {kXmlHeader + "<log>cut off", kXmlHeader},
        {"short", "short"},
        {"", kXmlHeader},
    };
    for (const Case& c : cases) {
        WriteFile(XmlLog(), c.existing);
        CLogTargetXmlFile::BuildInfoWritten() = 1;
        ASSERT_EQ(WriteTo(target, "entry"), O_S_OK);
        std::string xml = ReadFile(XmlLog());
        EXPECT_EQ(xml.rfind(c.kept, 0), 0u) << "'" << c.existing << "'\n" << xml;
        const std::string tail = ">\n entry\n</log>\n</oplog>\n";
        EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail) << xml;
        EXPECT_EQ(CountOf(xml, "</oplog>\n"), 1u) << xml;
    }
}

// Runs body in a forked child that an alarm ends after limitSeconds, which only catches a hang:
// the child's exit status (body's answer), or 128 + the signal that ended it.
int InChild(const std::function<int()>& body, unsigned limitSeconds = 60)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(limitSeconds);
        std::_Exit(body());
    }
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A writer ended inside its entry leaves the file without its closing tag: the next write cuts
// the torn rest back to the last complete element, so that every complete entry is kept and the
// file is well-formed again.
TEST_F(FileTargetTest, XmlTornByAnEndedWriterIsMadeWholeAgain)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    const std::string whole = WholeXmlLogOf({"first", "second", "third"});
    const std::string full = whole + "</oplog>\n";
    CLogTargetXmlFile target;
    target.Enabled() = 1;
    target.SetLogPath(Wide(m_dir.Path()));
    CFixedMessage fixed("CFoo::Bar", "the torn entry, whose text is cut");
    const std::string torn = target.GetLogMsg(fixed.message).Get();
    CFixedMessage big("CFoo::Bar", "");
    big.message.TextA() = std::string(3 * CLogTargetXmlFile::kSearchBlock, 'x').c_str(); // several reads
    const std::string tornBig = target.GetLogMsg(big.message).Get();
    // A torn rest of length bytes after the last end, which the search's reads split where
    // length is within 8 bytes below a read's size.
    const std::string tornStart = torn.substr(0, torn.find("the torn"));
    const auto tornOf = [&](size_t length) {
        return tornStart + std::string(length - tornStart.size(), 'x');
    };
    constexpr size_t kBlock = CLogTargetXmlFile::kSearchBlock;
    // The start of a new file: the header, the system information and the build element.
    const size_t infoEnd = full.find("/>\n") + 3;
    const std::string start = full.substr(0, full.find("/>\n", infoEnd) + 3);

    const struct {
        const char* name;
        std::string existing;
        std::string kept; // what stands in front of the new entry
    } cases[] = {
        {"cut in the start tag", whole + torn.substr(0, 20), whole},
        {"cut in the text", whole + torn.substr(0, torn.find("cut")), whole},
        {"cut in the end tag", whole + torn.substr(0, torn.size() - 3), whole},
        {"a long entry cut in its text", whole + tornBig.substr(0, tornBig.size() - 1000), whole},
        {"the last end split by the reads after its first byte", whole + tornOf(kBlock - 7), whole},
        {"the last end split by the reads in its middle", whole + tornOf(kBlock - 4), whole},
        {"the last end split by the reads before its last byte", whole + tornOf(kBlock - 1), whole},
        {"the last end right before a read", whole + tornOf(kBlock), whole},
        {"over the old closing tag", whole + "<log " + std::string("</oplog>\n").substr(5), whole},
        {"cut in the closing tag", whole + "</opl", whole},
        {"complete, only the closing tag missing", whole, whole},
        {"cut in the system information", full.substr(0, infoEnd - 20), kXmlHeader},
        {"cut in the header", kXmlHeader.substr(0, 40), start},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(XmlLog(), c.existing);
        CLogTargetXmlFile::BuildInfoWritten() = 1;
        ASSERT_EQ(WriteTo(target, "after the cut"), O_S_OK);
        const std::string xml = ReadFile(XmlLog());
        EXPECT_TRUE(XmlIsWellFormed(XmlLog())) << xml;
        const std::regex entry("<log [^\n]*>\n after the cut\n</log>\n</oplog>\n");
        const bool keptFront = xml.compare(0, c.kept.size(), c.kept) == 0;
        EXPECT_TRUE(keptFront) << xml;
        if (keptFront) {
            EXPECT_TRUE(std::regex_match(xml.substr(c.kept.size()), entry)) << xml;
        }
    }
}

// The search for the last complete element looks back a bounded length only: a file whose last
// end lies farther back is moved as it is to its backup, and a new file is started.
TEST_F(FileTargetTest, XmlTornFartherBackThanTheSearchIsSetAside)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    constexpr long long kSearched = 4096;
    CLogTargetXmlFile::stTornTailSearchBytes() = kSearched;
    const std::string whole = WholeXmlLogOf({"first", "second"});
    CLogTargetXmlFile target;
    target.Enabled() = 1;
    target.SetLogPath(Wide(m_dir.Path()));
    const std::string tornStart = "<log sev=\"Info\" mod=\"LogTest\" func=\"logtest::CFoo::Bar\">\n ";
    // The end "\n</log>\n" is searched for whole: with a rest of 8 bytes less than the length
    // searched after it, it is found.
    const struct {
        const char* name;
        size_t rest;
        bool setAside;
    } cases[] = {
        {"the last end just inside the search", kSearched - 8, false},
        {"the last end just beyond it", kSearched - 7, true},
        {"the last end far beyond it", 64 * kSearched, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string existing = whole + tornStart + std::string(c.rest - tornStart.size(), 'x');
        WriteFile(XmlLog(), existing);
        RemoveSetAsideLogs();
        CLogTargetXmlFile::BuildInfoWritten() = 1;
        ASSERT_EQ(WriteTo(target, "after the search"), O_S_OK);
        const std::string xml = ReadFile(XmlLog());
        EXPECT_TRUE(XmlIsWellFormed(XmlLog())) << xml;
        const std::string tail = ">\n after the search\n</log>\n</oplog>\n";
        EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);
        EXPECT_FALSE(std::filesystem::exists(XmlLog() + ".bak")) << "the backup of the rotation was taken";
        const std::vector<std::string> setAside = SetAsideLogs();
        if (c.setAside) {
            ASSERT_EQ(setAside.size(), 1u);
            EXPECT_EQ(ReadFile(setAside[0]), existing) << "not set aside as it was";
            EXPECT_EQ(xml.rfind(kXmlHeader + "<info ", 0), 0u) << xml;
            EXPECT_EQ(CountOf(xml, "<build "), 1u) << xml;
            EXPECT_EQ(CountOf(xml, "<log "), 1u) << xml;
        } else {
            EXPECT_TRUE(setAside.empty());
            EXPECT_EQ(xml.compare(0, whole.size(), whole), 0) << xml;
            EXPECT_EQ(CountOf(xml, "<log "), 3u) << xml;
        }
    }
}

// Setting a torn log aside replaces no other file: after two set-asides in a row, beside the
// backup of a rotation, every entry that was answered as written is still in the folder.
TEST_F(FileTargetTest, SettingAsideReplacesNothing)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    CLogTargetXmlFile::stTornTailSearchBytes() = 4096;
    const std::string olderBackup = "an older backup\n";
    WriteFile(XmlLog() + ".bak", olderBackup);
    CLogTargetXmlFile target;
    target.Enabled() = 1;
    target.SetLogPath(Wide(m_dir.Path()));
    std::vector<std::string> answered;
    const auto write = [&](const std::string& text) {
        if (WriteTo(target, text.c_str()) == O_S_OK) {
            answered.push_back(text);
        }
    };
    for (int i = 0; i < 5; ++i) {
        write("entry " + std::to_string(i));
    }
    for (int round = 0; round < 2; ++round) {
        // A writer ended inside an entry far longer than the search.
        const std::string xml = ReadFile(XmlLog());
        WriteFile(XmlLog(),
                  xml.substr(0, xml.size() - 9) + "<log sev=\"Info\" mod=\"LogTest\">\n " + std::string(64 << 10, 'x'));
        write("after setting aside " + std::to_string(round));
    }
    EXPECT_EQ(answered.size(), 7u);
    const std::vector<std::string> setAside = SetAsideLogs();
    EXPECT_EQ(setAside.size(), 2u);
    EXPECT_EQ(ReadFile(XmlLog() + ".bak"), olderBackup);
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        all += ReadFile(entry.path().string());
    }
    for (const std::string& text : answered) {
        EXPECT_EQ(CountOf(all, ">\n " + text + "\n</log>\n"), 1u) << text;
    }
    EXPECT_TRUE(XmlIsWellFormed(XmlLog()));
}

// Makes every later flock of this process fail with ENOLCK, as on a file system that refuses
// such locks. False where the filter cannot be installed.
bool RefuseFileLocks()
{
    return opl::testing::RefuseSystemCalls({{__NR_flock, ENOLCK}});
}

// Writers in forked processes, each with its own targets, log into one folder at once, starting
// together. Each writer answers by its exit status: 0, or 1 for a failed write, 2 for a backup
// it found shorter than the maximum after one of its writes, 3 when it could not be made to
// meet refused locks.
class SeveralProcesses : public FileTargetTest {
protected:
    static constexpr int kWriters = 4;
    static constexpr int kEntries = 500;
    static constexpr int kNoRefusal = 3;

    static std::string EntryText(int writer, int entry)
    {
        return "writer " + std::to_string(writer) + " entry " + std::to_string(entry);
    }

    // Adds to seen[writer * entries + entry] how often each entry's text stands in log as a
    // whole entry; tails, where given, holds what each writer's texts end with after the name.
    static void CountEntries(const std::string& log, bool xml, int entries, std::vector<int>& seen,
                             const std::vector<std::string>& tails = {})
    {
        const std::string before = xml ? ">\n " : ")\n";
        const std::string after = xml ? "\n</log>\n" : "\n----\n";
        const int writers = static_cast<int>(seen.size()) / entries;
        for (size_t at = log.find(before + "writer "); at != std::string::npos;
             at = log.find(before + "writer ", at + 1)) {
            int w = -1;
            int i = -1;
            int length = 0;
            const size_t text = at + before.size();
            if (std::sscanf(log.c_str() + text, "writer %d entry %d%n", &w, &i, &length) != 2 || w < 0 ||
                w >= writers || i < 0 || i >= entries) {
                continue;
            }
            static const std::string kNoTail;
            const std::string& tail = tails.empty() ? kNoTail : tails[w];
            const size_t end = text + length + tail.size();
            if (log.compare(text + length, tail.size(), tail) == 0 && log.compare(end, after.size(), after) == 0) {
                ++seen[w * entries + i];
            }
        }
    }

    // Runs body(writer) in count forked processes that start together; their exit statuses
    // (128 + the signal for one that a signal ended).
    static std::vector<int> RunForked(int count, const std::function<int(int)>& body)
    {
        int start[2];
        EXPECT_EQ(::pipe(start), 0);
        std::vector<pid_t> writers;
        for (int w = 0; w < count; ++w) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(start[1]);
                char go;
                (void)::read(start[0], &go, 1);
                std::_Exit(body(w));
            }
            if (pid < 0) {
                ADD_FAILURE() << "fork failed";
                break;
            }
            writers.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]); // all start
        std::vector<int> statuses;
        for (pid_t pid : writers) {
            int status = 0;
            EXPECT_EQ(::waitpid(pid, &status, 0), pid);
            statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        return statuses;
    }

    std::vector<int> RunWriters(bool xml, std::uint64_t maxSize, int count = kWriters, bool refuseLocks = false)
    {
        return RunForked(count, [&](int w) {
            if (refuseLocks && !RefuseFileLocks()) {
                return kNoRefusal;
            }
            return Write(w, xml, maxSize);
        });
    }

private:
    int Write(int writer, bool xml, std::uint64_t maxSize)
    {
        CLogTargetTextFile text;
        CLogTargetXmlFile xmlTarget;
        FLogTarget& target = xml ? static_cast<FLogTarget&>(xmlTarget) : text;
        target.Enabled() = 1;
        target.MaxLogSizeBytes() = maxSize;
        target.SetLogPath(Wide(m_dir.Path()));
        const std::string backup = (xml ? XmlLog() : TextLog()) + ".bak";
        for (int i = 0; i < kEntries; ++i) {
            if (WriteTo(target, EntryText(writer, i).c_str()) != O_S_OK) {
                return 1;
            }
            struct stat st;
            if (::stat(backup.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) < maxSize) {
                return 2;
            }
        }
        return 0;
    }
};

TEST_F(SeveralProcesses, KeepEveryEntryInOneFile)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "XML file" : "text file");
        EXPECT_EQ(RunWriters(xml, 64u << 20), std::vector<int>(kWriters, 0));
        const std::string log = ReadFile(xml ? XmlLog() : TextLog());
        std::vector<int> seen(kWriters * kEntries, 0);
        CountEntries(log, xml, kEntries, seen);
        const int missing = static_cast<int>(std::count_if(seen.begin(), seen.end(), [](int n) {
            return n != 1;
        }));
        EXPECT_EQ(missing, 0) << "entries missing or written twice";
        if (xml) {
            EXPECT_EQ(CountOf(log, kXmlHeader), 1u);
            EXPECT_TRUE(XmlIsWellFormed(XmlLog()));
        } else {
            EXPECT_EQ(log.rfind(kBom + "PROGRAM_MODULE=", 0), 0u);
            EXPECT_EQ(CountOf(log, "PROGRAM_MODULE="), 1u);
        }
        EXPECT_FALSE(std::filesystem::exists((xml ? XmlLog() : TextLog()) + ".bak"));
    }
}

// With a small maximum the files rotate often: a backup is always a file that was found full,
// never one that another writer had only just started.
TEST_F(SeveralProcesses, RotateOnlyAFullFile)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    constexpr std::uint64_t kMax = 16 * 1024;
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "XML file" : "text file");
        EXPECT_EQ(RunWriters(xml, kMax), std::vector<int>(kWriters, 0));
        const std::string log = xml ? XmlLog() : TextLog();
        EXPECT_GE(std::filesystem::file_size(log + ".bak"), kMax);
        if (xml) {
            EXPECT_TRUE(XmlIsWellFormed(log));
            EXPECT_TRUE(XmlIsWellFormed(log + ".bak"));
        }
    }
}

// A writer that keeps every backup: each time a file is started, the backup that was just made
// gets a second name, "<backup>.<inode>", so that a later rotation does not take it away.
template <class Target>
class CKeepingBackups : public Target {
public:
    RetCodeFull WriteSystemInfo(opl::system::io::CFile& file) override
    {
        const std::string backup = opl::testing::Narrow(this->GetBackupLogFileName());
        struct stat st;
        if (::stat(backup.c_str(), &st) == 0) {
            (void)::link(backup.c_str(), (backup + "." + std::to_string(st.st_ino)).c_str());
        }
        return Target::WriteSystemInfo(file);
    }
};

// With a maximum far below what many writers write, the file rotates all the time: no writer
// ever rotates or writes a file that is no longer at the name. Every backup was full, and every
// entry whose write answered success is in the log or in one of its backups, once.
TEST_F(SeveralProcesses, ManyWritersRotatingOftenLoseNoEntry)
{
    constexpr int kMany = 8;
    constexpr int kEach = 300;
    constexpr std::uint64_t kMax = 1024;
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "XML file" : "text file");
        const std::string log = xml ? XmlLog() : TextLog();
        const std::vector<int> statuses = RunForked(kMany, [&](int w) {
            CKeepingBackups<CLogTargetTextFile> text;
            CKeepingBackups<CLogTargetXmlFile> xmlTarget;
            FLogTarget& target = xml ? static_cast<FLogTarget&>(xmlTarget) : text;
            target.Enabled() = 1;
            target.MaxLogSizeBytes() = kMax;
            target.SetLogPath(Wide(m_dir.Path()));
            std::string answered(kEach, '-');
            for (int i = 0; i < kEach; ++i) {
                answered[i] = WriteTo(target, EntryText(w, i).c_str()) == O_S_OK ? 'k' : '-';
            }
            WriteFile(m_dir.Path("answered." + std::to_string(w)), answered);
            return 0;
        });
        EXPECT_EQ(statuses, std::vector<int>(kMany, 0));

        std::vector<int> seen(kMany * kEach, 0);
        std::vector<ino_t> counted;
        size_t backups = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            const std::string name = entry.path().string();
            if (name.rfind(log, 0) != 0) {
                continue;
            }
            struct stat st;
            ASSERT_EQ(::stat(name.c_str(), &st), 0);
            if (std::find(counted.begin(), counted.end(), st.st_ino) != counted.end()) {
                continue; // a backup under its second name
            }
            counted.push_back(st.st_ino);
            const std::string text = ReadFile(name);
            CountEntries(text, xml, kEach, seen);
            if (name != log) {
                ++backups;
                EXPECT_GE(text.size(), kMax) << name << " is a short backup:\n" << text;
                if (xml) {
                    EXPECT_EQ(text.substr(text.size() - 9), "</oplog>\n") << name;
                }
            }
        }
        EXPECT_GT(backups, 1u);
        // A write may fail (a loaded machine can hold a writer past the bound); one that answered
        // success must have kept its entry.
        int lost = 0;
        int twice = 0;
        for (int w = 0; w < kMany; ++w) {
            const std::string answered = ReadFile(m_dir.Path("answered." + std::to_string(w)));
            ASSERT_EQ(answered.size(), static_cast<size_t>(kEach));
            for (int i = 0; i < kEach; ++i) {
                const int n = seen[w * kEach + i];
                lost += answered[i] == 'k' && n == 0;
                twice += n > 1;
            }
        }
        EXPECT_EQ(lost, 0) << "entries answered OK but in no file";
        EXPECT_EQ(twice, 0) << "entries written twice";
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            std::filesystem::remove(entry.path());
        }
    }
}

// Where the file system refuses the lock, a writer logs without it, every entry kept.
// Without the lock no writer writes over another's entry: each appends its entry whole, and
// the XML log is well-formed again once they are done.
TEST_F(SeveralProcesses, LogWithoutTheLockWhereItIsRefused)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    for (bool xml : {false, true}) {
        for (int writers : {1, kWriters}) {
            SCOPED_TRACE(std::string(xml ? "XML file, " : "text file, ") + std::to_string(writers) + " writers");
            const std::string path = xml ? XmlLog() : TextLog();
            std::filesystem::remove(path);
            const std::vector<int> statuses = RunWriters(xml, 64u << 20, writers, true);
            if (statuses == std::vector<int>(writers, kNoRefusal)) {
                GTEST_SKIP() << "no seccomp filter here to refuse the locks";
            }
            EXPECT_EQ(statuses, std::vector<int>(writers, 0));
            const std::string log = ReadFile(path);
            std::vector<int> seen(writers * kEntries, 0);
            CountEntries(log, xml, kEntries, seen);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), writers * kEntries) << "entries lost or doubled";
            if (xml) {
                EXPECT_TRUE(XmlIsWellFormed(path));
                EXPECT_EQ(log.rfind(kXmlHeader, 0), 0u);
                EXPECT_EQ(CountOf(log, "<oplog>"), 1u);
                EXPECT_EQ(CountOf(log, "</oplog>"), 1u);
            }
        }
    }
}

// Without the lock, an append that finds room for only part of its entry fails, and moves the
// closing tag to the end of what it wrote, so that the next writer's entry still follows it and
// the log stays well-formed.
TEST_F(FileTargetTest, WithoutTheLockAShortAppendKeepsTheXmlWellFormed)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    CLogTargetXmlFile xml;
    xml.Enabled() = 1;
    xml.SetLogPath(Wide(m_dir.Path()));
    ASSERT_EQ(WriteTo(xml, "before"), O_S_OK);
    const rlim_t room = static_cast<rlim_t>(std::filesystem::file_size(XmlLog())) + 100;
    const std::string longText(4096, 'x');
    const auto withoutTheLock = [&](const char* text, bool full) {
        return InChild([&] {
            if (!RefuseFileLocks()) {
                return 3;
            }
            if (full) {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = room;
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    return 4;
                }
            }
            return WriteTo(xml, text) == O_S_OK ? 0 : 1;
        });
    };
    const int cut = withoutTheLock(longText.c_str(), true);
    if (cut == 3) {
        GTEST_SKIP() << "no seccomp filter here to refuse the locks";
    }
    EXPECT_EQ(cut, 1) << "a short append answered success";
    EXPECT_EQ(std::filesystem::file_size(XmlLog()), room);
    EXPECT_EQ(withoutTheLock("after", false), 0);
    const std::string log = ReadFile(XmlLog());
    EXPECT_TRUE(XmlIsWellFormed(XmlLog())) << log;
    EXPECT_EQ(CountOf(log, ">\n before\n</log>\n"), 1u);
    EXPECT_EQ(CountOf(log, ">\n after\n</log>\n"), 1u);
}

// Only a regular file is written: whatever else stands at the log file's name, directly or
// behind a link, fails every write with a clear error, and no write waits on it.
TEST_F(FileTargetTest, OnlyARegularFileIsALogFile)
{
    enum Kind { Fifo, FifoWithReader, LinkToFifo, Socket, LinkToDevice, Folder };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"FIFO", Fifo},
        {"FIFO with a reader that never reads", FifoWithReader},
        {"link to a FIFO", LinkToFifo},
        {"socket", Socket},
        {"link to a device", LinkToDevice},
        {"folder", Folder},
    };
    for (bool xml : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(xml ? "XML file, " : "text file, ") + c.name);
            const std::string path = xml ? XmlLog() : TextLog();
            const std::string fifo = m_dir.Path("elsewhere.fifo");
            std::filesystem::remove(path);
            std::filesystem::remove(fifo);
            switch (c.kind) {
            case Fifo:
            case FifoWithReader:
                ASSERT_TRUE(opl::testing::MakeFifo(path));
                break;
            case LinkToFifo:
                ASSERT_TRUE(opl::testing::MakeFifo(fifo));
                std::filesystem::create_symlink(fifo, path);
                break;
            case Socket:
                ASSERT_TRUE(opl::testing::MakeSocketFile(path));
                break;
            case LinkToDevice:
                std::filesystem::create_symlink("/dev/null", path);
                break;
            case Folder:
                std::filesystem::create_directory(path);
                break;
            }
            const int reader = c.kind == FifoWithReader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            ASSERT_EQ(reader == -1, c.kind != FifoWithReader);
            // More than a pipe holds, so that a write into the FIFO would block.
            const int status = InChild(
                [&] {
                    CLogTargetTextFile text;
                    CLogTargetXmlFile xmlTarget;
                    FLogTarget& target = xml ? static_cast<FLogTarget&>(xmlTarget) : text;
                    target.Enabled() = 1;
                    target.SetLogPath(Wide(m_dir.Path()));
                    for (int i = 0; i < 400; ++i) {
                        const RetCodeFull rc = WriteTo(target, "an entry of a line that is long enough to fill a pipe");
                        if (rc != O_E_FAILURE) {
                            return 1;
                        }
                        const std::string dump = Dump(rc);
                        if (dump.find("not a regular file") == std::string::npos ||
                            dump.find("Log file open error") == std::string::npos) {
                            return 2;
                        }
                    }
                    return 0;
                },
                30);
            EXPECT_EQ(status, 0) << "0: each write failed, 1: one answered success, 2: no clear error, 142: hung";
            if (reader != -1) {
                char byte;
                EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written into the FIFO";
                ::close(reader);
            }
            const auto kept = std::filesystem::symlink_status(path).type();
            EXPECT_NE(kept, std::filesystem::file_type::regular) << "the name was taken over";
            EXPECT_NE(kept, std::filesystem::file_type::not_found) << "the name was taken over";
            std::filesystem::remove(path);
        }
    }
}

// A writer that stops itself (SIGSTOP) inside its lock, right before it writes its second entry,
// whose build record it is made to write as a new process would.
template <class Target>
class CStoppingWriter : public Target {
public:
    RetCodeFull WriteBuildInfo(opl::system::io::CFile& file) override
    {
        if (++m_records == 2) {
            ::raise(SIGSTOP);
        }
        return Target::WriteBuildInfo(file);
    }

private:
    int m_records = 0;
};

// A writer stopped inside its lock holds no other process's writes beyond the bound: each of
// them fails and writes nothing, and the file is whole when the stopped one goes on.
TEST_F(SeveralProcesses, AStoppedWriterHoldsNoOther)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    // Only catches a write that waits for the held lock: never a timing of the writes.
    constexpr auto kLimit = CLogTargetFile::kLockWait + std::chrono::seconds(10);
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "XML file" : "text file");
        const std::string path = xml ? XmlLog() : TextLog();
        const pid_t holder = ::fork();
        if (holder == 0) {
            CStoppingWriter<CLogTargetTextFile> text;
            CStoppingWriter<CLogTargetXmlFile> xmlTarget;
            FLogTarget& target = xml ? static_cast<FLogTarget&>(xmlTarget) : text;
            target.Enabled() = 1;
            target.SetLogPath(Wide(m_dir.Path()));
            const bool first = WriteTo(target, "held 0") == O_S_OK;
            (xml ? CLogTargetXmlFile::BuildInfoWritten() : CLogTargetTextFile::BuildInfoWritten()) = 0;
            const bool written = first && WriteTo(target, "held 1") == O_S_OK;
            std::_Exit(written ? 0 : 1);
        }
        ASSERT_GT(holder, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the holder ended with " << status;

        const int others = InChild([&] {
            CLogTargetTextFile text;
            CLogTargetXmlFile xmlTarget;
            FLogTarget& target = xml ? static_cast<FLogTarget&>(xmlTarget) : text;
            target.Enabled() = 1;
            target.SetLogPath(Wide(m_dir.Path()));
            const auto threads = [] {
                return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                     std::filesystem::directory_iterator());
            };
            long afterFirst = 0;
            for (int i = 0; i < 3; ++i) {
                const auto start = std::chrono::steady_clock::now();
                const RetCodeFull rc = WriteTo(target, "while held");
                if (std::chrono::steady_clock::now() - start > kLimit) {
                    return 2;
                }
                if (rc != O_E_FAILURE || Dump(rc).find("stayed locked") == std::string::npos) {
                    return 1;
                }
                afterFirst = i == 0 ? threads() : afterFirst;
            }
            // The later writes took over the place in the queue that the first one left.
            return threads() == afterFirst ? 0 : 3;
        });
        EXPECT_EQ(others, 0) << "0: each write failed in time, 1: one did not fail, 2: one waited, "
                                "3: a waiting thread per write, 142: hung";

        ASSERT_EQ(::kill(holder, SIGCONT), 0);
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string log = ReadFile(path);
        EXPECT_NE(log.find("held 0"), std::string::npos) << log;
        EXPECT_NE(log.find("held 1"), std::string::npos) << log;
        EXPECT_EQ(log.find("while held"), std::string::npos) << log;
        EXPECT_EQ(CountOf(log, xml ? kXmlHeader : kBom), 1u) << log;
        if (xml) {
            EXPECT_TRUE(XmlIsWellFormed(path)) << log;
        }
    }
}

// A live holder that keeps the lock 100 ms at a time, writing, and lets it go for 0.5 ms: another
// process's writes, each started while the holder holds it, wait in the queue for as long as the
// holder goes on, and lose no entry.
TEST_F(SeveralProcesses, ALiveHolderCostsNoEntryOfAnother)
{
    constexpr int kEach = 60;
    int held[2]; // a byte each time the holder has taken the lock
    ASSERT_EQ(::pipe2(held, O_NONBLOCK), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::alarm(300); // only a hang guard: it is killed once the other has written
        const int fd = ::open(TextLog().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        while (fd != -1 && ::flock(fd, LOCK_EX) == 0) {
            (void)::write(fd, "holder\n", 7);
            (void)::write(held[1], "h", 1);
            ::usleep(100 * 1000);
            ::flock(fd, LOCK_UN);
            ::usleep(500);
        }
        std::_Exit(1);
    }
    ASSERT_GT(holder, 0);
    ::close(held[1]);
    const std::vector<int> failed = RunForked(1, [&](int) {
        CLogTargetTextFile target;
        target.SetLogPath(Wide(m_dir.Path()));
        int failures = 0;
        for (int i = 0; i < kEach; ++i) {
            char byte = 0;
            while (::read(held[0], &byte, 1) == 1) {
            }
            pollfd next{held[0], POLLIN, 0};
            if (::poll(&next, 1, 10000) != 1 || ::read(held[0], &byte, 1) != 1) {
                return 100; // the holder no longer runs
            }
            failures += WriteTo(target, EntryText(0, i).c_str()) != O_S_OK;
        }
        return failures;
    });
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(held[0]);
    EXPECT_EQ(failed, std::vector<int>{0}) << "entries given up while the holder went on (100: it stopped)";
    std::vector<int> seen(kEach, 0);
    CountEntries(ReadFile(TextLog()), false, kEach, seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kEach);
}

// A child forked at any moment writes at once, through a target of its own and through the one
// that the parent's threads share, while those threads look at the configuration and wait for
// the lock behind a live holder; and the parent's writers lose nothing, also beside children that
// live on after their write.
TEST_F(SeveralProcesses, AForkedChildWritesAtOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    // Its allocator (GCC 12's) is not held across a fork: a child forked while a writer thread
    // takes memory waits for the allocator's lock for ever, whatever the logging does.
    GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe while other threads allocate";
#endif
    constexpr int kThreads = 16;
    constexpr int kForks = 300;
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::alarm(600); // only a hang guard: it is killed once the test is done
        const int fd = ::open(TextLog().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        while (fd != -1 && ::flock(fd, LOCK_EX) == 0) {
            (void)::write(fd, "holder\n", 7);
            ::usleep(3000);
            ::flock(fd, LOCK_UN);
            ::usleep(200);
        }
        std::_Exit(1);
    }
    ASSERT_GT(holder, 0);
    const std::string dir = m_dir.Path();
    const std::vector<int> statuses = RunForked(1, [&](int) {
        CLogTargetTextFile shared;
        shared.SetLogPath(Wide(dir));
        CLogCfg::stChangeTestIntervalS() = -1; // at every look
        // Made before the threads: a child forked while another thread makes a static of a
        // function would wait for it for ever, as with any such static.
        CLog::GetLogCfg().ReadConfigIfChanged();
        std::atomic<bool> stop{false};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; !stop.load(); ++i) {
                    CLog::GetLogCfg().ReadConfigIfChanged();
                    failures += WriteTo(shared, EntryText(t, i).c_str()) != O_S_OK;
                }
            });
        }
        int hung = 0;
        int failedChildren = 0;
        std::vector<pid_t> lingering;
        for (int f = 0; f < kForks && hung == 0; ++f) {
            const pid_t child = ::fork();
            if (child == 0) {
                opl::testing::EndIfHung();
                const std::string own = dir + "/child " + std::to_string(f);
                CLog::GetLogCfg().ReadConfigIfChanged();
                CLogTargetTextFile target;
                target.SetLogPath(Wide(own));
                bool written = WriteTo(target, "own target") == O_S_OK;
                shared.SetLogPath(Wide(own + " shared"));
                written = WriteTo(shared, "shared target") == O_S_OK && written;
                if (f % 50 == 0) {
                    ::usleep(2000 * 1000); // longer than the lock wait: its descriptors stay open
                }
                std::_Exit(written ? 0 : 1);
            }
            if (child < 0) {
                return 3;
            }
            if (f % 50 == 0) {
                lingering.push_back(child);
                continue;
            }
            failedChildren += !opl::testing::EndsWell(child, hung);
        }
        for (pid_t child : lingering) {
            failedChildren += !opl::testing::EndsWell(child, hung);
        }
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        return hung > 0 ? 1 : failedChildren > 0 ? 2 : failures > 0 ? 4 : 0;
    });
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(statuses, std::vector<int>{0}) << "1: a child hung, 2: a child's write failed, 4: the parent's failed";
}

// A file system that answers a waiting lock at once as held: the write fails, and says so.
TEST_F(FileTargetTest, ALockThatWillNotWaitIsNamed)
{
    CLogTargetTextFile target;
    target.SetLogPath(Wide(m_dir.Path()));
    ASSERT_EQ(WriteTo(target, "before"), O_S_OK);
    const int held = ::open(TextLog().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(held, -1);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Every flock without LOCK_NB answers EWOULDBLOCK.
        if (!opl::testing::RefuseSystemCalls({{__NR_flock, EWOULDBLOCK, LOCK_NB}})) {
            std::_Exit(3);
        }
        RetCodeFull rc = WriteTo(target, "refused");
        const std::wstring dump = rc.Dump();
        std::_Exit(rc.Failed() && dump.find(L"refused to wait for the lock") != std::wstring::npos &&
                           dump.find(L"unchanged") == std::wstring::npos
                       ? 0
                       : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(held);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "no seccomp filter here";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(CountOf(ReadFile(TextLog()), "refused"), 0u);
}

// A lock that the file system grants but the process cannot wait for (here: no descriptor
// left for the wait) fails the write, and nothing is written into the file that another holds:
// only a file system's refusal of the lock lets a write go without it.
TEST_F(FileTargetTest, ALockThatCannotBeWaitedForWritesNothing)
{
    // What the child takes away before its write: 0 when it could, 3 when it cannot here.
    const struct {
        const char* name;
        std::function<int()> takeAway;
    } cases[] = {
        {"no descriptor left for the wait",
         [] {
             // The log's open takes the last descriptor the limit allows.
             const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             ::close(lowest);
             rlimit limit{};
             ::getrlimit(RLIMIT_NOFILE, &limit);
             limit.rlim_cur = static_cast<rlim_t>(lowest) + 1;
             return lowest == -1 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0 ? 3 : 0;
         }},
        {"no thread left for the wait",
         [] {
#if defined(__SANITIZE_THREAD__)
             return 3; // the sanitizer's own threads would fail as well
#else
             // Every new thread fails as at the limit of threads (EAGAIN).
             return opl::testing::RefuseSystemCalls({{__NR_clone3, ENOSYS}, {__NR_clone, EAGAIN}}) ? 0 : 3;
#endif
         }},
    };
    CLogTargetTextFile text;
    CLogTargetXmlFile xml;
    xml.Enabled() = 1;
    for (const auto& c : cases) {
        for (FLogTarget* target : {static_cast<FLogTarget*>(&text), static_cast<FLogTarget*>(&xml)}) {
            SCOPED_TRACE(std::string(c.name) + ", " + target->MyName());
            target->SetLogPath(Wide(m_dir.Path()));
            ASSERT_EQ(WriteTo(*target, "before"), O_S_OK);
            const std::string path = target == &xml ? XmlLog() : TextLog();
            const std::string before = ReadFile(path);
            const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_NE(held, -1);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
            const int status = InChild([&] {
                if (c.takeAway() != 0) {
                    return 3;
                }
                const RetCodeFull rc = WriteTo(*target, "without what the wait needs");
                const std::wstring dump = rc.Dump();
                return rc.Failed() && dump.find(L"could not be locked") != std::wstring::npos ? 0 : 1;
            });
            ::close(held);
            if (status == 3) {
                continue; // not to be had here
            }
            EXPECT_EQ(status, 0) << "the write went on, or its failure was not named";
            EXPECT_EQ(ReadFile(path), before) << "written while another held the lock";
        }
    }
}

// One writer of 2 MB entries beside three writers of short ones: each waits in the queue while
// another writes, and no entry is given up.
TEST_F(SeveralProcesses, LongEntriesBesideShortOnesCostNone)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    constexpr int kLong = 20;
    constexpr int kShort = 200;
    const std::vector<std::string> tails = {" " + std::string(2000000, 'p'), " " + std::string(180, 's'),
                                            " " + std::string(180, 's'), " " + std::string(180, 's')};
    const int writers = static_cast<int>(tails.size());
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "XML file" : "text file");
        const std::string path = xml ? XmlLog() : TextLog();
        const std::vector<int> failed = RunForked(writers, [&](int w) {
            CLogTargetTextFile text;
            CLogTargetXmlFile xmlTarget;
            FLogTarget& target = xml ? static_cast<FLogTarget&>(xmlTarget) : text;
            target.Enabled() = 1;
            target.MaxLogSizeBytes() = 1u << 30;
            target.SetLogPath(Wide(m_dir.Path()));
            int failures = 0;
            for (int i = 0; i < (w == 0 ? kLong : kShort); ++i) {
                failures += WriteTo(target, (EntryText(w, i) + tails[w]).c_str()) != O_S_OK;
            }
            return failures;
        });
        EXPECT_EQ(failed, std::vector<int>(writers, 0)) << "entries given up by each writer";
        std::vector<int> seen(writers * kShort, 0);
        CountEntries(ReadFile(path), xml, kShort, seen, tails);
        for (int w = 0; w < writers; ++w) {
            EXPECT_EQ(std::count(seen.begin() + w * kShort, seen.begin() + w * kShort + (w == 0 ? kLong : kShort), 1),
                      w == 0 ? kLong : kShort)
                << "writer " << w;
        }
        if (xml) {
            EXPECT_TRUE(XmlIsWellFormed(path));
        }
        std::filesystem::remove(path);
    }
}

// A writer killed inside an entry of 300 MiB: the next write looks back only the bounded length
// for the last complete element, and finding none, it moves the file as it is to its backup and
// starts a new one. That holds the lock briefly, and three writers beside it lose nothing.
TEST_F(SeveralProcesses, ATailTornFarBackIsSetAsideBriefly)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    const std::string whole = WholeXmlLogOf({"first", "second", "third"});
    {
        std::ofstream out(XmlLog(), std::ios::binary | std::ios::trunc);
        out << whole << "<log sev=\"Info\" mod=\"LogTest\" pid=\"7\" func=\"logtest::CFoo::Bar\">\n ";
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 300 && out; ++i) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        ASSERT_TRUE(out.flush()) << "no room for the torn file";
    }
    const std::uintmax_t tornSize = std::filesystem::file_size(XmlLog());
    constexpr int kWriters = 3;
    constexpr int kEach = 10;
    const std::vector<int> statuses = RunForked(kWriters, [&](int w) {
        CLogTargetXmlFile target;
        target.Enabled() = 1;
        target.SetLogPath(Wide(m_dir.Path()));
        for (int i = 0; i < kEach; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (WriteTo(target, EntryText(w, i).c_str()) != O_S_OK) {
                return 1;
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) {
                return 2; // only a hang guard: it takes far less
            }
        }
        return 0;
    });
    EXPECT_EQ(statuses, std::vector<int>(kWriters, 0)) << "1: an entry was given up, 2: a write waited";
    const std::vector<std::string> setAside = SetAsideLogs();
    ASSERT_EQ(setAside.size(), 1u) << "not set aside";
    const std::string backup = setAside[0];
    EXPECT_EQ(std::filesystem::file_size(backup), tornSize) << "not set aside as it was";
    std::string head(whole.size(), '\0');
    std::ifstream(backup, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, whole) << "the earlier entries are not in the backup";
    std::filesystem::remove(backup);
    const std::string log = ReadFile(XmlLog());
    EXPECT_TRUE(XmlIsWellFormed(XmlLog())) << log.substr(0, 4096);
    EXPECT_EQ(log.rfind(kXmlHeader + "<info ", 0), 0u);
    std::vector<int> seen(kWriters * kEach, 0);
    CountEntries(log, true, kEach, seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kWriters * kEach);
}

// Where the file system refuses the lock, another writer may still be inside its entry: a
// writer without the lock only appends, and never cuts or moves what is there. The other
// process runs with flock refused by a preloaded library.
TEST_F(FileTargetTest, WithoutTheLockNothingIsCutOrMoved)
{
    CLogTargetTextFile text;
    CLogTargetXmlFile xml;
    xml.Enabled() = 1;
    for (FLogTarget* target : {static_cast<FLogTarget*>(&text), static_cast<FLogTarget*>(&xml)}) {
        target->SetLogPath(Wide(m_dir.Path()));
        ASSERT_EQ(WriteTo(*target, "before"), O_S_OK);
    }
    const std::string fullText = ReadFile(TextLog());
    std::string torn = ReadFile(XmlLog());
    CFixedMessage fixed("CFoo::Bar", "another writer's entry, which it is still writing");
    const std::string entry = xml.GetLogMsg(fixed.message).Get();
    torn = torn.substr(0, torn.size() - 9) + entry.substr(0, entry.find("still"));
    const struct {
        const char* name;
        bool xml;
        std::string existing;
        const char* maximum;
    } cases[] = {
        {"XML ending inside another writer's entry", true, torn, "1024000"},
        {"XML ending inside an entry, over the maximum", true, torn, "1"},
        {"text over the maximum", false, fullText, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.xml ? XmlLog() : TextLog();
        WriteFile(path, c.existing);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
            ::setenv("LD_PRELOAD", OPL_LOG_REFUSE_FLOCK, 1);
            ::execl(OPL_LOG_WRITE_PROBE, OPL_LOG_WRITE_PROBE, m_dir.Path().c_str(), c.xml ? "xml" : "text", c.maximum,
                    "without the lock", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string log = ReadFile(path);
        EXPECT_EQ(log.compare(0, c.existing.size(), c.existing), 0) << "the old bytes were cut:\n" << log;
        EXPECT_NE(log.find("without the lock", c.existing.size()), std::string::npos) << log;
        EXPECT_FALSE(std::filesystem::exists(path + ".bak")) << "moved without the lock";
    }
}

// A writer that notes whether its file was locked while it built an entry: a lock of another
// open of the file is refused then.
template <class Target>
class CLockNotingWriter : public Target {
public:
    CStrA& GetLogMsg(CLogMsg& message) override
    {
        const int fd = ::open(opl::testing::Narrow(this->GetLogFileName()).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd != -1) {
            builtLocked = builtLocked || ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
        }
        return Target::GetLogMsg(message);
    }

    bool builtLocked = false;
};

// The entry is formatted (and escaped) before the file is locked, so that the lock covers only
// the writes.
TEST_F(FileTargetTest, TheEntryIsBuiltBeforeTheLock)
{
    CLockNotingWriter<CLogTargetTextFile> text;
    CLockNotingWriter<CLogTargetXmlFile> xml;
    xml.Enabled() = 1;
    for (FLogTarget* target : {static_cast<FLogTarget*>(&text), static_cast<FLogTarget*>(&xml)}) {
        target->SetLogPath(Wide(m_dir.Path()));
        ASSERT_EQ(WriteTo(*target, "makes the file"), O_S_OK);
        ASSERT_EQ(WriteTo(*target, "built a<b"), O_S_OK);
    }
    EXPECT_FALSE(text.builtLocked);
    EXPECT_FALSE(xml.builtLocked);
    EXPECT_NE(ReadFile(XmlLog()).find("\n built a&lt;b\n</log>\n"), std::string::npos);
}

TEST_F(FileTargetTest, DebugTargetPrintsTheTextEntry)
{
    CLogTargetDebug target;
    EXPECT_EQ(WriteTo(target, "quiet"), O_S_FALSE);
    target.Enabled() = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(WriteTo(target, "to stdout"), O_S_OK);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[Info ] MOD=LogTest    TIME=", 0), 0u) << out;
    EXPECT_NE(out.find(" (logtest::CFoo::Bar)\nto stdout\n----\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("BUILD"), std::string::npos);
}

// Standard output is a pipe that does not block and that its reader leaves full: an entry gives
// up once the reader has taken nothing for a while, the next one at once, and once the reader has
// emptied the pipe the next entry reaches it whole.
TEST_F(FileTargetTest, DebugTargetGivesUpOnAReaderThatTakesNothing)
{
    EXPECT_EXIT(
        {
            opl::testing::EndIfHung(60);
            int ends[2];
            bool ready = ::pipe2(ends, O_NONBLOCK) == 0;
            const std::string filler(4096, 'f');
            while (ready && ::write(ends[1], filler.data(), filler.size()) > 0) {
            }
            ready = ready && errno == EAGAIN && ::dup2(ends[1], STDOUT_FILENO) != -1;
            CLogTargetDebug target;
            target.Enabled() = 1;
            const bool gaveUp = WriteTo(target, "stalled") == O_E_FAILURE;
            const bool gaveUpAgain = WriteTo(target, "still stalled") == O_E_FAILURE;
            char buffer[4096];
            while (::read(ends[0], buffer, sizeof buffer) > 0) {
            }
            const bool written = WriteTo(target, "drained") == O_S_OK;
            std::string out;
            for (ssize_t got = 0; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
                out.append(buffer, static_cast<size_t>(got));
            }
            const bool whole = out.rfind("[Info ] ", 0) == 0 && CountOf(out, "\ndrained\n----\n") == 1 &&
                               out.find("stalled") == std::string::npos;
            std::fprintf(stderr, "%d%d%d%d%d", ready, gaveUp, gaveUpAgain, written, whole);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^11111$");
}

TEST_F(FileTargetTest, ForbiddenDebugTargetNeverPrints)
{
    EXPECT_EXIT(
        {
            CLogTargets::GetLogTargetTextFile().Enabled() = 0;
            CLogTargets::GetLogTargetDebug().Enabled() = 1;
            bool onBefore = CLogTargets::Enabled();
            CLogTargetDebug::Forbid();
            CLogTargets::GetLogTargetDebug().Enabled() = 1; // as a configuration file would
            bool quiet = !CLogTargets::Enabled() && WriteTo(CLogTargets::GetLogTargetDebug(), "never") == O_S_FALSE;
            std::fprintf(stderr, "%s", onBefore && quiet ? "forbidden" : "printed");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^forbidden$");
}

TEST_F(FileTargetTest, OneFailingTargetDoesNotStopTheOthers)
{
    WriteFile(m_dir.Path("plain"), "x");
    CLogTargets::GetLogTargetTextFile().SetLogPath(Wide(m_dir.Path("plain/sub")));
    CLogTargets::GetLogTargetXmlFile().Enabled() = 1;
    CLogInfo info("logtest");
    CLogMsg message(&info, "CFoo::Bar");
    message.Init(SevError);
    message.TextA() = "reaches xml";
    RetCodeFull rc = CLogTargets::Write(message);
    EXPECT_EQ(rc, O_E_FAILURE);
    std::string dump = Dump(rc);
    EXPECT_NE(dump.find("  Log file open error\n  Where: CLogTargetTextFile::Write\n  TextFile\n"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("Where: CLogTargets::Write"), std::string::npos);
    EXPECT_NE(ReadFile(XmlLog()).find("reaches xml"), std::string::npos);
}

TEST_F(FileTargetTest, TargetsInTheirFixedOrder)
{
    FLogTarget* first = CLogTargets::GetNextTarget(nullptr);
    FLogTarget* second = CLogTargets::GetNextTarget(first);
    FLogTarget* third = CLogTargets::GetNextTarget(second);
    EXPECT_STREQ(first->MyName(), "TextFile");
    EXPECT_STREQ(second->MyName(), "XmlFile");
    EXPECT_STREQ(third->MyName(), "Debug");
    EXPECT_EQ(CLogTargets::GetNextTarget(third), nullptr);
    EXPECT_EQ(first->MaxLogSizeBytes().load(), 1024000u);
    EXPECT_TRUE(CLogTargets::Enabled());
    CLogTargets::GetLogTargetTextFile().Enabled() = 0;
    EXPECT_FALSE(CLogTargets::Enabled());
    EXPECT_TRUE(CLogTargets::WriteAttempt());
}

} // namespace
