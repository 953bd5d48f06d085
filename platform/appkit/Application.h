#pragma once
// The application of the widget model: its main thread and main queue, its windows and main
// menu, launch and terminate hooks, and the main bundle's information from an optional
// Info.cfg (key=value lines) beside the executable.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::record {
class Recorder;
}

namespace appkit {

class CMenu;
class CWindow;
class FBackend;

// A real toolkit's event loop that the main queue runs on (see Backend.h).
class FMainLoop {
public:
    virtual ~FMainLoop() = default;
    // Runs until Quit; the application's queued tasks run when Wake asks for them.
    virtual void Run() = 0;
    // Ends the Run that runs now; a Quit while none runs may be lost (GTK's is).
    virtual void Quit() = 0;
    // From any thread: have the loop call CApplication::RunPending on the main thread soon.
    virtual void Wake() = 0;
};

// Threads: PostToMain and IsMainThread from any thread; everything else on the main thread.
// m_QueueLock guards m_lstQueue, m_bTerminating and m_MainThread.
class CApplication {
public:
    // The one application; the thread that first asks for it is its main thread.
    static CApplication& Shared();

    bool IsMainThread();
    // Test-only, and for a program whose run loop starts on another thread: this thread
    // becomes the main thread.
    void SetMainThreadToCurrent();

    // On the main thread the task runs at once; from another thread it is queued for the
    // main loop.
    void PostToMain(std::function<void()> task);
    // Runs the launch hooks, then the queued tasks as they come until Terminate (also one that
    // came during the launch hooks).
    void RunMain();
    // Runs what is queued now and returns (main thread only). The number of tasks run.
    size_t RunPending();
    // Runs the terminate hooks once and ends RunMain.
    void Terminate();

    void AddLaunchHook(std::function<void()> hook) { m_lstLaunchHooks.push_back(std::move(hook)); }
    void AddTerminateHook(std::function<void()> hook) { m_lstTerminateHooks.push_back(std::move(hook)); }

    // The rendering backend that new windows get, and the loop that RunMain runs on; both
    // null (headless) by default. Set them before windows are made and before RunMain.
    FBackend* Backend() const { return m_pBackend; }
    void SetBackend(FBackend* backend) { m_pBackend = backend; }
    void SetMainLoop(FMainLoop* loop);

    // Where window dumps are recorded: the recorder a test installed, else the process's
    // (OD_PLATFORM_RECORD), else none.
    platform::record::Recorder* Recorder();
    void SetRecorderForTests(platform::record::Recorder* recorder) { m_pRecorder = recorder; }

    // The windows made so far that still exist, in the order they were made.
    std::vector<std::shared_ptr<CWindow>> Windows();
    // The window that is main now, or null.
    std::shared_ptr<CWindow> MainWindow();
    const std::shared_ptr<CMenu>& MainMenu() const { return m_spMainMenu; }
    void SetMainMenu(std::shared_ptr<CMenu> menu) { m_spMainMenu = std::move(menu); }

    // The value of key in Info.cfg beside the executable; false when there is none.
    bool MainBundleInfo(const std::string& key, std::string* value);
    // Test-only: the file read in place of Info.cfg beside the executable ("" for that again).
    void SetBundleInfoPathForTests(const std::string& path);

    // For the windows.
    void AddWindow(const std::shared_ptr<CWindow>& window);
    void WindowBecameMain(CWindow* window);
    void WindowOrderedOut(CWindow* window);

private:
    CApplication();

    std::mutex m_QueueLock;
    std::condition_variable m_QueueChanged;
    std::deque<std::function<void()>> m_lstQueue;
    bool m_bTerminating = false;
    std::thread::id m_MainThread;

    FBackend* m_pBackend = nullptr;                    // not owned
    platform::record::Recorder* m_pRecorder = nullptr; // not owned
    FMainLoop* m_pMainLoop = nullptr;                  // not owned; guarded by m_QueueLock
    std::vector<std::function<void()>> m_lstLaunchHooks;
    std::vector<std::function<void()>> m_lstTerminateHooks;
    bool m_bTerminated = false;
    std::vector<std::weak_ptr<CWindow>> m_lstWindows;
    CWindow* m_pMainWindow = nullptr;
    std::shared_ptr<CMenu> m_spMainMenu;
    std::string m_sBundleInfoPath;
    bool m_bBundleInfoRead = false;
    std::map<std::string, std::string> m_mapBundleInfo;
};

} // namespace appkit
