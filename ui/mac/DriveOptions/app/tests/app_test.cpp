// The options app in process: its lock, its redirect files and the answers of its service
// handler, with the alerts and opens recorded.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "browser-support/testkit/PrivateTmpEnvironment.h"
#include "opl/testing/Fifo.h"
#include "platform/alerts/Alerts.h"
#include "platform/appkit/Application.h"
#include "platform/launchservices/LaunchServices.h"
#include "platform/record/Record.h"
#include "platform/services/Channel.h"
#include "platform/services/RequestLine.h"
#include "ui/mac/DriveOptions/app/QWContextServicesAppDelegate.h"
#include "ui/mac/DriveOptions/app/RedirectFile.h"
#include "ui/mac/DriveOptions/app/ScriptCommands.h"
#include "ui/mac/DriveOptions/testing/AgentFixture.h"

namespace {

using driveoptions::ERedirect;

TEST(SingleInstanceLock, TakenOnceReleasedAndRefusedThroughALink)
{
    si_checker* none = nullptr;
    EXPECT_EQ(sic_create(nullptr, &none), 1);
    EXPECT_EQ(sic_create(".x", nullptr), 1);
    EXPECT_EQ(sic_try_lock(nullptr), 0);

    const std::string name = ".optlocktest" + std::to_string(::getpid()) + "-";
    si_checker* first = nullptr;
    si_checker* second = nullptr;
    ASSERT_EQ(sic_create(name.c_str(), &first), 0);
    ASSERT_EQ(sic_create(name.c_str(), &second), 0);
    EXPECT_EQ(std::string(first->path), "/tmp/" + name + std::to_string(::getuid()) + ".odrivelock");
    EXPECT_EQ(first->fd, -1);

    EXPECT_EQ(sic_try_lock(first), 1);
    EXPECT_EQ(sic_try_lock(first), 0) << "a record holds one lock";
    EXPECT_EQ(sic_try_lock(second), 0) << "held elsewhere";
    struct stat info;
    ASSERT_EQ(::lstat(first->path, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    sic_unlock(first);
    EXPECT_NE(::lstat(first->path, &info), 0) << "the lock file goes with the lock";

    // A file left behind does not block; a link planted at the path is never followed.
    std::ofstream(second->path) << "stale";
    EXPECT_EQ(sic_try_lock(second), 1);
    sic_unlock(second);
    const std::string target = std::string(second->path) + ".target";
    std::ofstream(target) << "";
    ASSERT_EQ(::symlink(target.c_str(), second->path), 0);
    EXPECT_EQ(sic_try_lock(second), 0);
    ::unlink(second->path);
    ::unlink(target.c_str());

    sic_destroy(&first);
    sic_destroy(&second);
    EXPECT_EQ(first, nullptr);
    sic_destroy(&second); // null is ignored
}

// The instance that quits unlocks and deletes its file while a start has it open but not yet
// locked: that start locks a file no longer at the path, which must not make it an instance
// beside the one that locks the path next.
TEST(SingleInstanceLock, AFileDeletedBeforeItWasLockedIsNotTheLock)
{
    const std::string name = ".optlockgone" + std::to_string(::getpid()) + "-";
    static si_checker* stQuitting = nullptr;
    si_checker* starting = nullptr;
    si_checker* later = nullptr;
    ASSERT_EQ(sic_create(name.c_str(), &stQuitting), 0);
    ASSERT_EQ(sic_create(name.c_str(), &starting), 0);
    ASSERT_EQ(sic_create(name.c_str(), &later), 0);
    ASSERT_EQ(sic_try_lock(stQuitting), 1);
    SetBeforeLockForTests([] {
        SetBeforeLockForTests(nullptr); // the first open only
        sic_unlock(stQuitting);
    });
    EXPECT_EQ(sic_try_lock(starting), 1);
    SetBeforeLockForTests(nullptr);
    struct stat locked;
    struct stat atPath;
    ASSERT_EQ(::fstat(starting->fd, &locked), 0);
    ASSERT_EQ(::lstat(starting->path, &atPath), 0) << "the lock held is the file at the path";
    EXPECT_EQ(locked.st_ino, atPath.st_ino);
    EXPECT_EQ(sic_try_lock(later), 0) << "two instances";
    sic_destroy(&later);
    sic_destroy(&starting);
    sic_destroy(&stQuitting);
}

// A start that takes the lock while the instance that quits is still at it: it must hold the
// file at the path, so that the next start finds the lock held.
TEST(SingleInstanceLock, AStartWhileTheLockIsReleasedHoldsTheFileAtThePath)
{
    const std::string name = ".optlockquit" + std::to_string(::getpid()) + "-";
    si_checker* quitting = nullptr;
    static si_checker* stStarting = nullptr;
    static int stStartingGot = -1;
    si_checker* later = nullptr;
    ASSERT_EQ(sic_create(name.c_str(), &quitting), 0);
    ASSERT_EQ(sic_create(name.c_str(), &stStarting), 0);
    ASSERT_EQ(sic_create(name.c_str(), &later), 0);
    ASSERT_EQ(sic_try_lock(quitting), 1);
    SetWithinUnlockForTests([] {
        stStartingGot = sic_try_lock(stStarting);
    });
    sic_unlock(quitting);
    SetWithinUnlockForTests(nullptr);
    EXPECT_EQ(stStartingGot, 1);
    EXPECT_EQ(sic_try_lock(later), 0) << "two instances";
    sic_destroy(&later);
    sic_destroy(&stStarting);
    sic_destroy(&quitting);
}

TEST(RedirectFile, Fixtures)
{
    opl::testing::CTempDir dir;
    const std::string page = "<html><head><meta http-equiv=\"%s\" content=\"%s\"></head><body></body></html>";
    auto Page = [&](const std::string& equiv, const std::string& content) {
        std::string text = page;
        text.replace(text.find("%s"), 2, equiv);
        text.replace(text.find("%s"), 2, content);
        return text;
    };
    struct {
        const char* name;
        std::string text;
        ERedirect result;
        const char* address;
    } cases[] = {
        {"valid", Page("refresh", "0; url=https://files.example/a?b=1"), ERedirect::kOk, "https://files.example/a?b=1"},
        {"upper-case equiv", Page("REFRESH", "0;url=http://x.example/"), ERedirect::kOk, "http://x.example/"},
        {"upper-case marker", Page("refresh", "0; URL=http://x.example/"), ERedirect::kUnrecognizable, ""},
        {"no refresh", Page("content-type", "text/html"), ERedirect::kUnrecognizable, ""},
        {"file target", Page("refresh", "0; url=file:///etc/passwd"), ERedirect::kUnrecognizable, ""},
        {"script target", Page("refresh", "0; url=javascript:alert(1)"), ERedirect::kUnrecognizable, ""},
        {"broken html", "<HTML><HEAD><META HTTP-EQUIV=refresh CONTENT='1;url=https://b.example/'><body><p>x",
         ERedirect::kOk, "https://b.example/"},
        {"no head", "just text", ERedirect::kUnrecognizable, ""},
        {"not utf-8", std::string("<html>\xff\xfe</html>"), ERedirect::kUnreadable, ""},
        {"huge", std::string(driveoptions::kMaxRedirectFileBytes + 1, ' '), ERedirect::kUnreadable, ""},
        // The parser would cut the address at the NUL and leave https://a.example/x.
        {"NUL in the address", Page("refresh", std::string("0; url=https://a.example/x") + '\0' + ".evil.example/"),
         ERedirect::kUnrecognizable, ""},
        {"NUL reference in the address", Page("refresh", "0; url=https://a.example/x&#0;.evil.example/"),
         ERedirect::kUnrecognizable, ""},
        {"hex NUL reference", Page("refresh", "0; url=https://a.example/x&#x00;.evil.example/"),
         ERedirect::kUnrecognizable, ""},
        {"reference with leading zeros", Page("refresh", "0; url=https://a.example/&#x0041;"), ERedirect::kOk,
         "https://a.example/A"},
        {"control character reference", Page("refresh", "0; url=https://a.example/x&#1;.evil.example/"),
         ERedirect::kUnrecognizable, ""},
        {"surrogate reference", Page("refresh", "0; url=https://a.example/x&#xD800;.evil.example/"),
         ERedirect::kUnrecognizable, ""},
        {"reference beyond Unicode", Page("refresh", "0; url=https://a.example/x&#x110000;.evil.example/"),
         ERedirect::kUnrecognizable, ""},
        {"overlong decimal reference", Page("refresh", "0; url=https://a.example/x&#99999999999999999999;.e/"),
         ERedirect::kUnrecognizable, ""},
        {"reference without digits", Page("refresh", "0; url=https://a.example/x&#;.evil.example/"),
         ERedirect::kUnrecognizable, ""},
        {"decimal reference", Page("refresh", "0; url=https://a.example/&#65;B"), ERedirect::kOk,
         "https://a.example/AB"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.Path("file.oapp");
        std::ofstream(path, std::ios::trunc) << c.text;
        std::string address;
        EXPECT_EQ(driveoptions::ReadRedirectAddress(path, &address), c.result) << c.name;
        EXPECT_EQ(address, c.address) << c.name;
    }
    std::string address;
    EXPECT_EQ(driveoptions::ReadRedirectAddress(dir.Path("missing.oapp"), &address), ERedirect::kUnreadable);
    EXPECT_EQ(driveoptions::ReadRedirectAddress(dir.Path(), &address), ERedirect::kUnreadable) << "a folder";
    const std::string fifo = dir.Path("fifo.oapp");
    ASSERT_TRUE(opl::testing::MakeFifo(fifo));
    ERedirect result = ERedirect::kOk;
    EXPECT_TRUE(opl::testing::ReturnsWithoutAWriter({fifo}, [&] {
        result = driveoptions::ReadRedirectAddress(fifo, &address);
    }));
    EXPECT_EQ(result, ERedirect::kUnreadable) << "a FIFO";
}

TEST(ScriptCommands, UserInfoLeavesTheUrl)
{
    EXPECT_EQ(driveoptions::WithoutUserInfo("https://u:secret@files.example/a@b"), "https://files.example/a@b");
    EXPECT_EQ(driveoptions::WithoutUserInfo("https://files.example/a"), "https://files.example/a");
    EXPECT_EQ(driveoptions::WithoutUserInfo("not a url"), "not a url");
}

// The delegate against the stand-in, with every alert and open recorded.
class DelegateTest : public driveoptionstest::AgentTest {
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        appkit::CApplication::Shared().SetMainThreadToCurrent();
        appkit::CApplication::Shared().SetBundleInfoPathForTests(m_Dir.Path("no-info.cfg"));
        platform::alerts::SetBackend(&m_Alerts);
        platform::launchservices::SetBackend(&m_Opens);
        m_sMount = m_Dir.Path("team");
        std::filesystem::create_directories(m_sMount);
        std::ofstream(m_sMount + "/report.doc") << "x";
        m_Delegate.createWindowController();
    }
    void TearDown() override
    {
        platform::alerts::SetBackend(nullptr);
        platform::launchservices::SetBackend(nullptr);
        AgentTest::TearDown();
    }
    void StartWith(const std::string& extra)
    {
        StartAgent(R"({"volumes": [{"serverUrl": "https://files.example/team", "mountPath": ")" + m_sMount +
                   R"("}], "nodes": {")" + m_sMount + R"(/report.doc": {"Flag13": true}, ")" + m_sMount +
                   R"(": {"Flag13": false}})" + extra + "}");
    }
    std::string Service(const std::string& path) { return platform::services::FileServiceString(path); }

    platform::record::Recorder m_Recorder;
    platform::alerts::RecordingBackend m_Alerts{m_Recorder};
    platform::launchservices::RecordingBackend m_Opens{m_Recorder};
    std::string m_sMount;
    QWContextServicesAppDelegate m_Delegate;
};

std::vector<std::string> Alert(const std::string& message)
{
    return {"dialog\tPemberfold Drive Options\t" + message + "\tClose\t"};
}

TEST_F(DelegateTest, EachFailureShowsItsAlert)
{
    EXPECT_FALSE(m_Delegate.openInfoWindow(Service(m_sMount + "/report.doc")));
    EXPECT_EQ(m_Recorder.Lines(), Alert("Pemberfold Drive is not running")) << "no agent: 667";

    StartWith("");
    struct {
        std::string request;
        std::string message;
    } cases[] = {
        {Service(m_Dir.Path("elsewhere")), "The file or folder is not on a volume mounted by Pemberfold Drive."},
        {Service(m_sMount), "Pemberfold Drive Options are not available for this file or folder. This may be a local "
                            "file or folder, or the file or folder is being uploaded to the server."},
        {"file:///no/localhost", "Unknown error."},
        {"file://localhost/bad%zz", "Unknown error."},
        {"", "Unknown error."},
    };
    for (const auto& c : cases) {
        platform::record::Recorder fresh;
        platform::alerts::RecordingBackend alerts(fresh);
        platform::alerts::SetBackend(&alerts);
        EXPECT_FALSE(m_Delegate.openInfoWindow(c.request)) << c.request;
        EXPECT_EQ(fresh.Lines(), Alert(c.message)) << c.request;
        platform::alerts::SetBackend(&m_Alerts);
    }
}

TEST_F(DelegateTest, AReadyPathShowsTheWindow)
{
    StartWith("");
    EXPECT_TRUE(m_Delegate.openInfoWindow(Service(m_sMount + "/report.doc")));
    EXPECT_TRUE(m_Delegate.windowController()->window()->IsVisible());
    EXPECT_TRUE(m_Recorder.Lines().empty());
}

TEST_F(DelegateTest, DisabledOptionsShowNothing)
{
    StartWith(R"(, "driveOptionsDisabled": true)");
    EXPECT_FALSE(m_Delegate.openInfoWindow(Service(m_sMount + "/report.doc")));
    EXPECT_FALSE(m_Delegate.windowController()->window()->IsVisible());
    EXPECT_TRUE(m_Recorder.Lines().empty());
}

// A modal box that stays up until the sender of the request has its answer (or a hang is caught).
class CAlertAfterAnswer final : public platform::alerts::Backend {
public:
    explicit CAlertAfterAnswer(std::shared_future<void> answered) : m_Answered(std::move(answered)) {}
    void ShowAlert(platform::alerts::AlertLevel, const std::string&, const std::string&) override {}
    int RunDialog(const std::string&, const std::string&, const std::string&,
                  const std::optional<std::string>&) override
    {
        ++m_nDialogs;
        m_bAnsweredFirst = m_Answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        return 1;
    }
    int m_nDialogs = 0;
    bool m_bAnsweredFirst = false;

private:
    std::shared_future<void> m_Answered;
};

TEST_F(DelegateTest, AServiceRequestIsAnsweredBeforeItsAlert)
{
    if (!bsupport::testkit::CPrivateTmpEnvironment::stPrivate) {
        GTEST_SKIP() << "no private /tmp for the request channel: " << bsupport::testkit::CPrivateTmpEnvironment::stWhy;
    }
    std::string why;
    ASSERT_TRUE(m_Delegate.registerAsSystemServices(&why)) << why;
    std::promise<void> answered;
    CAlertAfterAnswer alerts(answered.get_future().share());
    platform::alerts::SetBackend(&alerts);
    auto sent = std::async(std::launch::async, [&] {
        std::vector<std::string> answer;
        std::string failure;
        (void)platform::services::SendRequest(
            {"service", platform::services::kDriveOptionsService, Service(m_sMount + "/report.doc")}, &answer,
            platform::services::StartApp::kNo, &failure);
        answered.set_value();
        return answer;
    });
    // This thread is the app's main thread: it runs the request the channel posts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        appkit::CApplication::Shared().RunPending();
    }
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(sent.get(), std::vector<std::string>{"fail"}) << "no agent: 667";
    EXPECT_EQ(alerts.m_nDialogs, 1);
    EXPECT_TRUE(alerts.m_bAnsweredFirst) << "the sender waited for the alert";
    platform::alerts::SetBackend(&m_Alerts);
    m_Delegate.applicationWillTerminate();
}

TEST_F(DelegateTest, RedirectFilesByExtension)
{
    const std::string page =
        R"(<html><head><meta http-equiv="Refresh" content="0; url=https://files.example/x"></head></html>)";
    for (const char* name : {"a.oapp", "b.OAPP", "c.txt", "oapp"}) {
        std::ofstream(m_Dir.Path(name)) << page;
    }
    std::ofstream(m_Dir.Path("nul.oapp"))
        << R"(<html><head><meta http-equiv="Refresh" content="0; url=https://files.example/x)" << '\0'
        << R"(.evil.example/"></head></html>)";
    EXPECT_FALSE(m_Delegate.applicationOpenFile(m_Dir.Path("nul.oapp")));
    EXPECT_TRUE(m_Delegate.applicationOpenFile(m_Dir.Path("a.oapp")));
    EXPECT_TRUE(m_Delegate.applicationOpenFile(m_Dir.Path("b.OAPP")));
    EXPECT_FALSE(m_Delegate.applicationOpenFile(m_Dir.Path("c.txt")));
    EXPECT_FALSE(m_Delegate.applicationOpenFile(m_Dir.Path("oapp")));
    EXPECT_FALSE(m_Delegate.applicationOpenFile(m_Dir.Path("missing.oapp")));
    EXPECT_EQ(m_Recorder.Lines(),
              (std::vector<std::string>{"open\thttps://files.example/x", "open\thttps://files.example/x"}));
}

} // namespace
