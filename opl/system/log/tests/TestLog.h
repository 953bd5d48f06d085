/*
 * Declares the two log providers that the tests and probes share, plus small file helpers and a
 * gtest fixture. SetUp and TearDown both call ResetTargets, which points every target at the
 * fixture's temporary folder, so no test writes outside it. TearDown also restores two static
 * tuning values, so a test that changes them cannot affect the tests after it.
 */
#pragma once
// The test program's log namespaces, and a fixture that puts the process-wide targets back to
// their defaults around each test.

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "opl/testing/TempDir.h"
#include "opl/system/log/Log.h"

namespace logtest {
OPL_LOG_DECLARE_PROVIDER("logtest")
}

namespace logsecond {
OPL_LOG_DECLARE_PROVIDER("second")
}

namespace opl::testing {

// A file that cannot be opened reads as empty text.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned FileMode(const std::string& path)
{
    struct stat st {};
    // The mask keeps the permission and special bits and drops the file type. The failure value
    // 0xFFFF can never equal a masked mode, so a missing file fails a check such as 0600.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

inline size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // The search resumes after each match, so overlapping matches are not counted: "aa" occurs
    // once in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override { ResetTargets(m_dir.Path()); }
    void TearDown() override
    {
        ResetTargets(m_dir.Path());
        // Tests lower the change-test interval, so it is put back here.
        opl::system::log::CLogCfg::stChangeTestIntervalS() = opl::system::log::CLogCfg::kChangeTestIntervalS;
        opl::system::log::CLogTargetXmlFile::stTornTailSearchBytes() =
            opl::system::log::CLogTargetXmlFile::kTornTailSearchBytes;
    }

    static void ResetTargets(const std::string& dir)
    {
        using opl::system::log::CLogTargets;
        using opl::system::log::FLogTarget;
        CLogTargets::GetLogTargetTextFile().Enabled() = 1;
        CLogTargets::GetLogTargetXmlFile().Enabled() = 0;
        CLogTargets::GetLogTargetDebug().Enabled() = 0;
        // GetNextTarget(nullptr) yields the first target, and the last target is followed by
        // nullptr.
        for (FLogTarget* t = CLogTargets::GetNextTarget(nullptr); t != nullptr; t = CLogTargets::GetNextTarget(t)) {
            t->MaxLogSizeBytes() = FLogTarget::kDefaultMaxLogSizeBytes;
            t->SetLogPath(Wide(dir));
        }
    }

    // The name comes from the module name the configuration is given ("LogTest").
    std::string TextLog() const { return m_dir.Path("opl_LogTest.log"); }
    std::string XmlLog() const { return m_dir.Path("opl_LogTest.log.xml"); }

    CTempDir m_dir;
};

} // namespace opl::testing
