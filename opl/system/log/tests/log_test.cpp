/*
 * Tests the logging statements of one process end to end: configuration from an ini file,
 * per-namespace severity filters, argument evaluation, function names, result dumps, wide text,
 * failing targets, threads, and logging during and after shutdown. Most tests write an ini file
 * through LogTest::Configure, log through OPL_LOG_WRITE or OPL_LOG_RC with the two providers Test1
 * and Test2, then read the text log back from the fixture's directory. The configuration is
 * process-wide, so each Configure replaces the previous settings for every later statement.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "opl/system/log/tests/TestLog.h"

namespace {

using namespace opl::system::log;
using opl::RetCodeFull;
using opl::testing::CountOf;
using opl::testing::LogFixture;
using opl::testing::ReadFile;
using opl::testing::Wide;
using opl::testing::WriteFile;

using Test1 = logtest::CLogInternalProvider;
using Test2 = logsecond::CLogInternalProvider;

class LogTest : public LogFixture {
protected:
    // The process's one configuration, reading a file of this test.
    void Configure(const std::string& text)
    {
        // The file is written before the configuration is pointed at it, so that the first read
        // after SetCfgFile finds the new text.
        WriteFile(CfgPath(), text);
        CLog::GetLogCfg().SetCfgFile(Wide(CfgPath()));
    }
    std::string CfgPath() const { return m_dir.Path("OplLog.ini"); }
};

// One message per severity, error down to detail, so a test can see which levels a namespace's
// setting lets through.
void LogAllSeverities(const char* tag)
{
    OPL_LOG_WRITE(Test1, SevError, "%s error", tag);
    OPL_LOG_WRITE(Test1, SevWarning, "%s warning", tag);
    OPL_LOG_WRITE(Test1, SevInfo, "%s info", tag);
    OPL_LOG_WRITE(Test1, SevFunction, "%s function", tag);
    OPL_LOG_WRITE(Test1, SevDetail, "%s detail", tag);
}

TEST_F(LogTest, NamespaceSeverityFiltersMessages)
{
    // Severity 3 admits error (1), warning (2) and info (3) and drops function (4) and detail (5);
    // "none" drops even the second namespace's error.
    Configure("[Global]\nMinSeverity = 0\n[NamespaceSeverity]\nlogtest = 3\nsecond = none\n");
    LogAllSeverities("at3");
    OPL_LOG_WRITE(Test2, SevError, "second namespace error");
    std::string log = ReadFile(TextLog());
    for (const char* written : {"at3 error", "at3 warning", "at3 info"}) {
        // Each message is matched as a whole body line followed by the separator, so a hit inside
        // another message does not count.
        EXPECT_NE(log.find(std::string("\n") + written + "\n----\n"), std::string::npos) << written;
    }
    for (const char* skipped : {"at3 function", "at3 detail", "second namespace error"}) {
        EXPECT_EQ(log.find(skipped), std::string::npos) << skipped;
    }
    EXPECT_NE(log.find("[Error] MOD=LogTest "), std::string::npos);
    EXPECT_NE(log.find("[Warn ] MOD=LogTest "), std::string::npos);

    // Reconfiguring to 0 must silence all five levels that were just written.
    Configure("[Global]\nMinSeverity = 0\n[NamespaceSeverity]\nlogtest = 0\n");
    LogAllSeverities("at0");
    EXPECT_EQ(ReadFile(TextLog()).find("at0"), std::string::npos);
}

TEST_F(LogTest, ChangedFileAppliesToTheNextStatement)
{
    // -1 makes every statement check the file for a change.
    CLogCfg::stChangeTestIntervalS() = -1;
    Configure("[NamespaceSeverity]\nlogtest = 1\n");
    OPL_LOG_WRITE(Test1, SevInfo, "not yet");
    WriteFile(CfgPath(), "[NamespaceSeverity]\nlogtest = 5\n");
    // Sets only the modification time, to 2000000 s, leaving the access time, so the rewrite is
    // seen as a change even within the same second.
    struct timespec times[2] = {{0, UTIME_OMIT}, {2000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, CfgPath().c_str(), times, 0), 0);
    // Detail (5) passes only if level 5 was read before this statement; "not yet" at info was
    // dropped under level 1.
    OPL_LOG_WRITE(Test1, SevDetail, "now %d", 5);
    std::string log = ReadFile(TextLog());
    EXPECT_EQ(log.find("not yet"), std::string::npos);
    EXPECT_NE(log.find("\nnow 5\n----\n"), std::string::npos);
}

// Counts how often the format arguments are evaluated.
int g_formatted = 0;
const char* Counted()
{
    ++g_formatted;
    return "counted";
}

TEST_F(LogTest, NothingIsBuiltWhenNoTargetIsOn)
{
    Configure("[NamespaceSeverity]\nlogtest = 5\n");
    // With the text target off and no other on, the statement must not evaluate its arguments at
    // all.
    CLogTargets::GetLogTargetTextFile().Enabled() = 0;
    g_formatted = 0;
    OPL_LOG_WRITE(Test1, SevError, "%s", Counted());
    EXPECT_EQ(g_formatted, 0);
    CLogTargets::GetLogTargetTextFile().Enabled() = 1;
    OPL_LOG_WRITE(Test1, SevError, "%s", Counted());
    EXPECT_EQ(g_formatted, 1);
}

RetCodeFull FramedFunction()
{
    RetCodeFull rc;
    // The frame's name becomes the function part of the header, after the namespace.
    opl::CErrorPolicyStackFuncNamesOnly ep_("CLogTest::FramedFunction", rc);
    OPL_LOG_WRITE(Test1, SevError, "inside a frame");
    return rc;
}

TEST_F(LogTest, FunctionNameComesFromTheCallFrame)
{
    Configure("[NamespaceSeverity]\nlogtest = 1\n");
    FramedFunction();
    OPL_LOG_WRITE(Test1, SevError, "outside a frame");
    std::string log = ReadFile(TextLog());
    EXPECT_NE(log.find(" (logtest::CLogTest::FramedFunction)\ninside a frame\n"), std::string::npos) << log;
    // Outside any frame the function part is "?".
    EXPECT_NE(log.find(" (logtest::?)\noutside a frame\n"), std::string::npos) << log;
}

TEST_F(LogTest, ResultDumpIsWrittenAsItIs)
{
    Configure("[NamespaceSeverity]\nlogtest = 2\n");
    RetCodeFull rc(O_E_NOT_FOUND);
    // The info text holds % sequences, which must appear literally: the dump is not used as a
    // format.
    rc.AddInfo("%s", "100%s of %d cases");
    OPL_LOG_RC(Test1, SevWarning, rc);
    OPL_LOG_RC(Test1, SevInfo, rc); // filtered
    std::string log = ReadFile(TextLog());
    EXPECT_NE(log.find("PI: 0x100C - O_E_NOT_FOUND: Object not found\n"), std::string::npos) << log;
    // One occurrence proves the info-severity call was dropped under level 2.
    EXPECT_EQ(CountOf(log, "  100%s of %d cases\n}"), 1u) << log;
}

TEST_F(LogTest, WideWriterFormatsWideText)
{
    Configure("[NamespaceSeverity]\nlogtest = 3\n");
    CLog& log = Test1::stInstance()->GetLog();
    CLogMsg message(&log, "CFoo::Wide");
    // The wide text is written as UTF-8: U+00E9 becomes the bytes C3 A9.
    log.WriteW(SevInfo, message, L"wide %ls %d\n", L"caf\u00E9", 7);
    EXPECT_NE(ReadFile(TextLog()).find(" (logtest::CFoo::Wide)\nwide caf\xC3\xA9 7\n----\n"), std::string::npos);
}

TEST_F(LogTest, FailingTextTargetStillFeedsTheOthers)
{
    Configure("[NamespaceSeverity]\nlogtest = 1\n[Output]\nXmlFile = 1\n");
    WriteFile(m_dir.Path("plain"), "x");
    // A log directory under a regular file cannot be made, yet the XML target enabled by [Output]
    // still gets the entry.
    CLogTargets::GetLogTargetTextFile().SetLogPath(Wide(m_dir.Path("plain/sub")));
    OPL_LOG_WRITE(Test1, SevError, "xml only");
    EXPECT_NE(ReadFile(XmlLog()).find("xml only"), std::string::npos);
}

TEST_F(LogTest, ManyThreadsLogAtOnce)
{
    CLogCfg::stChangeTestIntervalS() = -1; // every statement also looks at the file
    Configure("[NamespaceSeverity]\nlogtest = 3\nsecond = 3\n[Output]\nXmlFile = 1\n");
    std::vector<std::thread> threads;
    // Four threads of 25 statements, half through each provider, both at level 3, give 100 entries
    // in each log.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                if (t % 2 == 0) {
                    OPL_LOG_WRITE(Test1, SevInfo, "thread %d message %d", t, i);
                } else {
                    OPL_LOG_WRITE(Test2, SevInfo, "thread %d message %d", t, i);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(CountOf(ReadFile(TextLog()), "\n----\n"), 100u);
    EXPECT_EQ(CountOf(ReadFile(XmlLog()), "</log>\n"), 100u);
}

TEST_F(LogTest, ConfigurationRegistersEveryKnownNamespace)
{
    // After the first statement, the file is expected to hold a line for each known namespace at
    // the global minimum, 1.
    Configure("[Global]\nMinSeverity = 1\n");
    OPL_LOG_WRITE(Test1, SevError, "make sure the log exists");
    std::string cfg = ReadFile(CfgPath());
    EXPECT_NE(cfg.find("logtest = 1\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("second = 1\n"), std::string::npos) << cfg;
}

// Runs from an exit handler registered before any logging static, so after all of them are gone.
std::string g_lateLog;
void LogAfterShutdown()
{
    // Whether the logging's statics count as destroyed when this exit handler runs.
    bool down = CLogShutdown::IsShutDown();
    std::string before = ReadFile(g_lateLog);
    OPL_LOG_WRITE(Test1, SevError, "written after the end");
    RetCodeFull failed(O_E_FAILURE);
    OPL_LOG_RC(Test1, SevError, failed);
    CLog::GetLogCfg().SetCfgFile(Wide(g_lateLog + ".ini"));
    CLog::GetLogCfg().ReadConfigIfChanged();
    // Nothing may have been appended, and the configuration must not have created its ini file.
    bool untouched = ReadFile(g_lateLog) == before && !std::filesystem::exists(g_lateLog + ".ini");
    std::filesystem::remove_all(std::filesystem::path(g_lateLog).parent_path());
    // The message must come out alone so the death test's regex matches; a non-empty earlier log
    // shows the pre-exit statement did write.
    std::fprintf(stderr, "%s", down && untouched && !before.empty() ? "quiet after shutdown" : "logged after shutdown");
}

TEST(LogShutdownTest, StatementsAfterExitWriteNothing)
{
    // The threadsafe style re-runs the test binary for the child, so the child starts without this
    // process's logging state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(LogAfterShutdown);
            std::string dir = (std::filesystem::temp_directory_path() / "opl-log-exit-XXXXXX").string();
            if (::mkdtemp(dir.data()) == nullptr) {
                // _Exit skips exit handlers, so a failed mkdtemp prints nothing and exit code 3
                // fails the check.
                std::_Exit(3);
            }
            CLogTargets::GetLogTargetTextFile().SetLogPath(Wide(dir));
            g_lateLog = dir + "/opl_LogTest.log";
            OPL_LOG_WRITE(Test1, SevError, "written before the end");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^quiet after shutdown$");
}

// Statements in static destructors that run while the logging's statics are being destroyed
// write whole entries or none: never one with an empty namespace or program name read from a
// destroyed object (which the address sanitizer would also report).
TEST(LogShutdownTest, StaticDestructorsLogWholeEntriesOrNone)
{
    opl::testing::CTempDir dir;
    // 2>&1 puts the probe's stderr into the pipe, so it shows in a failure message.
    const std::string command = std::string(OPL_LOG_EXIT_PROBE) + " '" + dir.Path() + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    // Reads until end of file, then pclose waits for the probe and gives its status.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    const std::string log = ReadFile(dir.Path("opl_ExitLog.log"));
    ASSERT_NE(log.find("early"), std::string::npos) << log;
    // Each entry: a header line ending in "(<namespace>::<function>)", the text, a separator.
    std::istringstream lines(log);
    std::string header;
    for (std::string line; std::getline(lines, line);) {
        // Each body line "early" or "late ..." is checked against the most recent "[Error]"
        // header.
        if (line.rfind("[Error]", 0) == 0) {
            header = line;
        } else if (line == "early" || line.rfind("late ", 0) == 0) {
            // The program name ends with a tab in the header.
            EXPECT_NE(header.find(" opl_log_exit_probe\t"), std::string::npos) << "program name missing: " << header;
            const bool named =
                header.find("(second::") != std::string::npos || header.find("(logtest::") != std::string::npos;
            EXPECT_TRUE(named) << "namespace missing: " << header;
        }
    }
}

} // namespace
