#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "opl/testing/Fifo.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"

namespace {

using appkit::CApplication;

TEST(Application, PostToMainRunsAtOnceOnTheMainThread)
{
    CApplication& app = CApplication::Shared();
    app.SetMainThreadToCurrent();
    bool ran = false;
    app.PostToMain([&] {
        ran = true;
    });
    EXPECT_TRUE(ran);
}

TEST(Application, TasksFromOtherThreadsRunOnTheMainLoop)
{
    CApplication& app = CApplication::Shared();
    app.SetMainThreadToCurrent();
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> ranOn; // touched on the main thread only
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) {
            app.PostToMain([&] {
                ranOn.push_back(std::this_thread::get_id());
            });
        }
        app.PostToMain([&] {
            app.Terminate();
        });
    });
    // The application keeps its launch hooks, and a later test's RunMain runs this one again:
    // what it sets outlives this test.
    auto launched = std::make_shared<bool>(false);
    app.AddLaunchHook([launched] {
        *launched = true;
    });
    app.RunMain(); // returns after the terminating task
    poster.join();
    EXPECT_TRUE(*launched);
    ASSERT_EQ(3u, ranOn.size());
    for (const std::thread::id& id : ranOn) {
        EXPECT_EQ(mainThread, id);
    }
    EXPECT_EQ(0u, app.RunPending());
}

// A loop that runs the queue each time it is woken, until it is told to quit.
class CFakeLoop : public appkit::FMainLoop {
public:
    void Run() override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        while (!m_bQuit) {
            m_Woken.wait(lock, [this] {
                return m_bQuit || m_nWakes > 0;
            });
            if (m_nWakes > 0) {
                --m_nWakes;
                lock.unlock();
                CApplication::Shared().RunPending();
                lock.lock();
            }
        }
    }
    void Quit() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bQuit = true;
        m_Woken.notify_all();
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_nWakes;
        m_Woken.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Woken;
    int m_nWakes = 0;
    bool m_bQuit = false;
};

TEST(Application, ARealLoopRunsTheQueueWhenWoken)
{
    CApplication& app = CApplication::Shared();
    app.SetMainThreadToCurrent();
    CFakeLoop loop;
    app.SetMainLoop(&loop);
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::thread poster([&] {
        app.PostToMain([&] {
            ranOn = std::this_thread::get_id();
        });
        app.PostToMain([&] {
            app.Terminate();
        });
    });
    app.RunMain();
    poster.join();
    app.SetMainLoop(nullptr);
    EXPECT_EQ(mainThread, ranOn);
}

// A loop that notes each Run and returns at once, so that a RunMain that enters it after all
// returns too.
class CNotedLoop : public appkit::FMainLoop {
public:
    void Run() override { ++m_nRuns; }
    void Quit() override {}
    void Wake() override {}

    int m_nRuns = 0;
};

// A Terminate that comes before the loop runs cannot quit it (GTK's loop forgets a quit that
// comes while it does not run): RunMain must end without entering it.
TEST(Application, ATerminateBeforeTheLoopRunsEndsRunMainWithoutTheLoop)
{
    CApplication& app = CApplication::Shared();
    app.SetMainThreadToCurrent();
    // The hooks stay with the one application: this one does what the case asks, only here.
    static std::function<void()> s_atLaunch;
    static const bool s_added = [&app] {
        app.AddLaunchHook([] {
            if (s_atLaunch) {
                s_atLaunch();
            }
        });
        return true;
    }();
    (void)s_added;
    const struct {
        const char* name;
        std::function<void()> atLaunch;
    } kCases[] = {
        {"in a launch hook",
         [&app] {
             app.Terminate();
         }},
        {"queued by another thread during the launch hooks",
         [&app] {
             std::thread([&app] {
                 app.PostToMain([&app] {
                     app.Terminate();
                 });
             }).join();
         }},
    };
    CNotedLoop loop;
    app.SetMainLoop(&loop);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        s_atLaunch = c.atLaunch;
        app.RunMain();
        EXPECT_EQ(0, loop.m_nRuns);
    }
    // Without it the loop runs again.
    s_atLaunch = nullptr;
    app.RunMain();
    EXPECT_EQ(1, loop.m_nRuns);
    app.SetMainLoop(nullptr);
}

TEST(Application, RunPendingRunsWhatWasQueued)
{
    CApplication& app = CApplication::Shared();
    app.SetMainThreadToCurrent();
    int count = 0;
    std::thread poster([&] {
        app.PostToMain([&] {
            ++count;
        });
    });
    poster.join();
    EXPECT_EQ(1u, app.RunPending());
    EXPECT_EQ(1, count);
}

TEST(Application, MainWindowFollowsTheWindows)
{
    CApplication& app = CApplication::Shared();
    auto first = appkit::CWindow::Create(appkit::MakeRect(0, 0, 50, 50));
    auto second = appkit::CWindow::Create(appkit::MakeRect(0, 0, 50, 50));
    first->MakeKeyAndOrderFront();
    second->MakeKeyAndOrderFront();
    EXPECT_FALSE(first->IsMain());
    EXPECT_EQ(second, app.MainWindow());
    second->OrderOut();
    EXPECT_EQ(nullptr, app.MainWindow());
}

TEST(Application, BundleInfoComesFromTheInfoFile)
{
    const std::string path = ::testing::TempDir() + "appkit-info.cfg";
    {
        std::ofstream file(path);
        file << "// comment\nQWWindowTitle = Drive Options Test\nnoequals\n";
    }
    CApplication& app = CApplication::Shared();
    app.SetBundleInfoPathForTests(path);
    std::string value;
    EXPECT_TRUE(app.MainBundleInfo("QWWindowTitle", &value));
    EXPECT_EQ("Drive Options Test", value);
    EXPECT_FALSE(app.MainBundleInfo("noequals", &value));
    app.SetBundleInfoPathForTests(path + ".missing");
    EXPECT_FALSE(app.MainBundleInfo("QWWindowTitle", &value));

    const std::string fifo = path + ".fifo";
    ::unlink(fifo.c_str());
    ASSERT_TRUE(opl::testing::MakeFifo(fifo));
    app.SetBundleInfoPathForTests(fifo);
    bool found = true;
    EXPECT_TRUE(opl::testing::ReturnsWithoutAWriter({fifo}, [&] {
        found = app.MainBundleInfo("QWWindowTitle", &value);
    })) << "a FIFO is not waited on";
    EXPECT_FALSE(found);
    ::unlink(fifo.c_str());
}

} // namespace
