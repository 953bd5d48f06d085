#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "AppCalls.h"
#include "environment.h"
#include "platform/services/Channel.h"
#include "platform/services/Provider.h"
#include "platform/services/RequestLine.h"
#include "platform/testing/FullQueueListener.h"
#include "platform/testing/RecordingService.h"

namespace {

namespace services = platform::services;
using wbtest::kApplication;

constexpr char kOpen[] = "([Ljava/lang/String;)Z";

class HandOff : public wbtest::CBridgeTest {
protected:
    void SetUp() override
    {
        EnterBridge(wbtest::PrivateTmp, "no private /tmp for the options app's socket: ");
        if (!Ready())
            return;
        ::unsetenv("OD_OPTIONS_APP");
    }
    void TearDown() override
    {
        services::StopRequestServer();
        ::unsetenv("OD_OPTIONS_APP");
        ::unsetenv("OD_FAKE_RECORD");
        CBridgeTest::TearDown();
    }

    void Serve(bool answer = true)
    {
        std::string why;
        ASSERT_TRUE(m_service.Serve(answer, &why)) << why;
    }

    std::vector<std::string> Received() { return m_service.Received(); }

    bool Open(jobjectArray paths)
    {
        return wbtest::CallBool(env, kApplication, "openDriveOptionsForPaths", kOpen, paths);
    }

    services::testing::CRecordingService m_service;
};

TEST_F(HandOff, PathsReachTheOptionsAppExactly)
{
    Serve();
    struct Case {
        std::vector<std::u16string> paths;
        std::string sent; // the hand-off string
        std::string path; // what the options app decodes from it
    };
    const Case cases[] = {
        {{u"/Users/a/x;y.txt"}, "file://localhost/Users/a/x%3By.txt", "/Users/a/x;y.txt"},
        {{u"/Users/a/my file"}, "file://localhost/Users/a/my%20file", "/Users/a/my file"},
        {{u"/d/#1?%25 &"}, "file://localhost/d/%231%3F%2525%20%26", "/d/#1?%25 &"},
        {{u"/\u00e9t\u00e9/\U0001F600"}, "file://localhost/%C3%A9t%C3%A9/%F0%9F%98%80", "/\u00e9t\u00e9/\U0001F600"},
        {{u"/first", u"/second"}, "file://localhost/second", "/second"}, // the last path is sent
    };
    for (const Case& c : cases) {
        m_service.Clear();
        EXPECT_TRUE(Open(wbtest::Strings(env, c.paths)));
        ASSERT_EQ(Received(), std::vector<std::string>{c.sent});
        std::string decoded;
        EXPECT_TRUE(services::PathFromFileServiceString(c.sent, &decoded));
        EXPECT_EQ(decoded, c.path);
    }
    // No path: the request carries no string, which the options app refuses.
    m_service.Clear();
    EXPECT_TRUE(Open(wbtest::Strings(env, {})));
    EXPECT_EQ(Received(), std::vector<std::string>{""});
}

TEST_F(HandOff, UnreadablePathsSendNothing)
{
    Serve();
    EXPECT_FALSE(Open(nullptr));
    EXPECT_FALSE(Open(wbtest::Strings(env, {u"/a", u"/b"}, 1)));
    EXPECT_FALSE(Open(wbtest::Strings(env, {u"/lone\xD800"})));
    EXPECT_FALSE(Open(wbtest::Strings(env, {u"/lone\xDC00x"})));
    EXPECT_FALSE(Open(wbtest::Strings(env, {std::u16string(u"/nul\0x", 6)})));
    EXPECT_TRUE(Received().empty());
}

// The options app gets the file that java.io.File names by the path: in a Latin-1 locale
// "\u00E9" is the byte E9, and a name that Latin-1 cannot write (U+20AC) is not handed over as
// other bytes; in a UTF-8 locale both are UTF-8.
TEST_F(HandOff, PathsAreTheFilesThatTheJvmNames)
{
    std::string skip;
    std::string failure;
    const std::vector<std::string> latin1 = jnih::testkit::Latin1LocaleEnvironment(&skip, &failure);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(failure, "");
    Serve();
    struct SCase {
        const char* locale;
        std::vector<std::string> environment;
        std::string opened;
        std::vector<std::string> sent;
    };
    const SCase cases[] = {
        {"Latin-1", latin1, "opened=true false", {"file://localhost/d/%E9"}},
        {"UTF-8",
         {"LC_ALL=C.UTF-8"},
         "opened=true true",
         {"file://localhost/d/%C3%A9", "file://localhost/d/%E2%82%AC"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.locale);
        m_service.Clear();
        const jnih::testkit::SJavaRun run =
            jnih::testkit::RunJavaProgram("wbtest.OpenPaths", {"/d", "20ac"}, {}, 120000, c.environment);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(c.opened + "\n"), std::string::npos) << run.output;
        EXPECT_EQ(Received(), c.sent);
    }
}

TEST_F(HandOff, TheAnswerIsTheOptionsAppsAnswer)
{
    Serve(false);
    EXPECT_FALSE(Open(wbtest::Strings(env, {u"/refused"})));
    EXPECT_EQ(Received(), std::vector<std::string>{"file://localhost/refused"});
    services::StopRequestServer();

    ::setenv("OD_OPTIONS_APP", "/nonexistent/OlvaneOption", 1);
    EXPECT_FALSE(Open(wbtest::Strings(env, {u"/not/installed"})));
}

TEST_F(HandOff, TheOptionsAppIsStartedWhenNoneRuns)
{
    const std::string record = "/tmp/windowbridge-record";
    ::unlink(record.c_str());
    ::setenv("OD_OPTIONS_APP", FAKE_OPTIONS_APP, 1);
    ::setenv("OD_FAKE_RECORD", record.c_str(), 1);
    EXPECT_TRUE(Open(wbtest::Strings(env, {u"/Users/a/x;y.txt"})));
    std::ifstream in(record);
    std::stringstream lines;
    lines << in.rdbuf();
    EXPECT_EQ(lines.str(), "service\tOlvane Drive Options\tfile://localhost/Users/a/x%253By.txt\n");
    ::unlink(record.c_str());
}

// Another user took the channel's name first, listens with a full queue and never accepts: the
// hand-off fails once its wait for room is over, starting no app, instead of waiting in the
// connect for as long as that listener lives.
TEST_F(HandOff, AFullQueueAtTheChannelFailsTheHandOffByItsDeadline)
{
    ::setenv("OD_OPTIONS_APP", FAKE_OPTIONS_APP, 1);
    platform::testsupport::CFullQueueListener squatter(services::SocketPath());
    ASSERT_TRUE(squatter.Full());
    bool opened = true;
    ASSERT_TRUE(squatter.Ends([&] {
        opened = Open(wbtest::Strings(env, {u"/Users/a/x"}));
    })) << "the hand-off waited past its deadline";
    EXPECT_FALSE(opened);
}

} // namespace
