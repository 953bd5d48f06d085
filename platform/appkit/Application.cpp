/*
 * Keeps one process-wide application with a task queue for its main thread, its windows, launch
 * and terminate hooks, and key/value settings read from a file. Other threads hand work in through
 * PostToMain, which queues it under m_QueueLock and wakes either the toolkit loop set by
 * SetMainLoop or the condition variable that RunMain waits on when there is no loop. RunMain runs
 * the launch hooks first; Terminate runs the terminate hooks once and then makes RunMain return.
 * Windows are held weakly, so the list shrinks as windows die; the main window is a raw pointer
 * only matched against that list.
 */
#include "platform/appkit/Application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <sstream>

#include "platform/appkit/Window.h"
#include "platform/record/Record.h"

namespace appkit {

namespace {

std::string Trimmed(const std::string& text)
{
    // Only spaces, tabs and carriage returns are cut, so a CRLF line loses its "\r"; e.g. "  a b
    // \r" gives first 2, last 4 and "a b".
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string ExecutableDir()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminator and returns -1 on failure, so the text is built from the
    // returned length.
    if (length <= 0) {
        return std::string();
    }
    const std::string exe(path, static_cast<size_t>(length));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// The text of the bundle's info file, placed by the installer; empty when it is missing or no
// regular file. The open does not wait, so a FIFO there is refused, not waited on.
std::string InfoFileText(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        return text;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // A read interrupted by a signal is retried; an error or end of file ends the text
            // with what was read so far.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return text;
}

} // namespace

CApplication& CApplication::Shared()
{
    static CApplication application;
    return application;
}

CApplication::CApplication() : m_MainThread(std::this_thread::get_id())
{
}

bool CApplication::IsMainThread()
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    return m_MainThread == std::this_thread::get_id();
}

void CApplication::SetMainThreadToCurrent()
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    m_MainThread = std::this_thread::get_id();
}

void CApplication::PostToMain(std::function<void()> task)
{
    // On the main thread the task runs inline, before PostToMain returns, and never waits behind
    // queued tasks.
    if (IsMainThread()) {
        task();
        return;
    }
    FMainLoop* loop = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        m_lstQueue.push_back(std::move(task));
        // The loop pointer is read under the lock because SetMainLoop may change it while another
        // thread posts.
        loop = m_pMainLoop;
    }
    // Both wake-ups are sent outside the lock: the notify reaches a RunMain waiting without a
    // loop, Wake reaches the loop.
    m_QueueChanged.notify_all();
    if (loop != nullptr) {
        loop->Wake();
    }
}

void CApplication::SetMainLoop(FMainLoop* loop)
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    m_pMainLoop = loop;
}

void CApplication::RunMain()
{
    // Hooks run without the lock, so one may post or call Terminate; tasks queued meanwhile are
    // run by the RunPending below or by the wait loop.
    for (const std::function<void()>& hook : m_lstLaunchHooks) {
        hook();
    }
    FMainLoop* loop = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        loop = m_pMainLoop;
    }
    if (loop != nullptr) {
        RunPending();
        // A Terminate before the loop runs (in a launch hook, a task just run, or an alert's own
        // loop inside either) had no loop to quit: the loop is not entered then.
        std::unique_lock<std::mutex> lock(m_QueueLock);
        if (!m_bTerminating) {
            lock.unlock();
            loop->Run();
            lock.lock();
        }
        m_bTerminating = false;
        return;
    }
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_QueueLock);
            // Tasks queued before Terminate still run: the loop returns only once the queue is
            // empty and termination was asked.
            m_QueueChanged.wait(lock, [this] {
                return m_bTerminating || !m_lstQueue.empty();
            });
            if (m_lstQueue.empty()) {
                m_bTerminating = false;
                return;
            }
            task = std::move(m_lstQueue.front());
            m_lstQueue.pop_front();
        }
        // Run outside the lock so a task may post or call Terminate without deadlock.
        task();
    }
}

size_t CApplication::RunPending()
{
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        // The whole queue is taken at once; tasks posted while these run stay queued for the next
        // call, so a task that reposts itself cannot keep this call going.
        tasks.swap(m_lstQueue);
    }
    for (std::function<void()>& task : tasks) {
        task();
    }
    return tasks.size();
}

void CApplication::Terminate()
{
    // m_bTerminated is never cleared, so the hooks run at most once, while every call still ends
    // the current RunMain.
    if (!m_bTerminated) {
        m_bTerminated = true;
        for (const std::function<void()>& hook : m_lstTerminateHooks) {
            hook();
        }
    }
    FMainLoop* loop = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        m_bTerminating = true;
        loop = m_pMainLoop;
    }
    m_QueueChanged.notify_all();
    if (loop != nullptr) {
        loop->Quit();
    }
}

std::vector<std::shared_ptr<CWindow>> CApplication::Windows()
{
    std::vector<std::shared_ptr<CWindow>> windows;
    std::vector<std::weak_ptr<CWindow>> alive;
    for (const std::weak_ptr<CWindow>& weak : m_lstWindows) {
        if (std::shared_ptr<CWindow> window = weak.lock()) {
            windows.push_back(window);
            alive.push_back(weak);
        }
    }
    // Dead entries are dropped while the live ones are collected, keeping the order the windows
    // were added in.
    m_lstWindows.swap(alive);
    return windows;
}

platform::record::Recorder* CApplication::Recorder()
{
    return m_pRecorder != nullptr ? m_pRecorder : platform::record::ProcessRecorder();
}

std::shared_ptr<CWindow> CApplication::MainWindow()
{
    for (const std::shared_ptr<CWindow>& window : Windows()) {
        // m_pMainWindow is only compared, never dereferenced, so a destroyed main window finds no
        // match and null is returned.
        if (window.get() == m_pMainWindow && window->IsMain()) {
            return window;
        }
    }
    return nullptr;
}

void CApplication::AddWindow(const std::shared_ptr<CWindow>& window)
{
    m_lstWindows.push_back(window);
}

void CApplication::WindowBecameMain(CWindow* window)
{
    // The previous main window, if still alive, is told to resign; making the same window main
    // again resigns nothing.
    if (m_pMainWindow != nullptr && m_pMainWindow != window) {
        for (const std::shared_ptr<CWindow>& other : Windows()) {
            if (other.get() == m_pMainWindow) {
                other->ResignMain();
            }
        }
    }
    m_pMainWindow = window;
}

void CApplication::WindowOrderedOut(CWindow* window)
{
    if (m_pMainWindow == window) {
        m_pMainWindow = nullptr;
    }
}

bool CApplication::MainBundleInfo(const std::string& key, std::string* value)
{
    if (!m_bBundleInfoRead) {
        // Set before reading, so a missing or unreadable file is tried once and leaves an empty
        // map.
        m_bBundleInfoRead = true;
        const std::string path = m_sBundleInfoPath.empty() ? ExecutableDir() + "/Info.cfg" : m_sBundleInfoPath;
        std::istringstream file(InfoFileText(path));
        for (std::string line; std::getline(file, line);) {
            const size_t equals = line.find('=');
            const std::string name = Trimmed(line.substr(0, equals));
            // Lines without "=", with an empty name, or whose name starts with "//" are skipped.
            if (equals == std::string::npos || name.empty() || name.compare(0, 2, "//") == 0) {
                continue;
            }
            // emplace keeps an existing key, so the first of duplicate keys wins; "Version = 1.2"
            // stores "Version" with "1.2".
            m_mapBundleInfo.emplace(name, Trimmed(line.substr(equals + 1)));
        }
    }
    const auto found = m_mapBundleInfo.find(key);
    if (found == m_mapBundleInfo.end()) {
        return false;
    }
    *value = found->second;
    return true;
}

void CApplication::SetBundleInfoPathForTests(const std::string& path)
{
    m_sBundleInfoPath = path;
    // Clearing the flag and the map makes the next lookup read the new file.
    m_bBundleInfoRead = false;
    m_mapBundleInfo.clear();
}

} // namespace appkit
