#include "platform/appkit/StatusBar.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/appkit/View.h"
#include "platform/record/Record.h"

namespace appkit {

namespace {

// The layer's UI thread is the one that dispatches GLib's default main context, which GTK serves:
// the layer's own thread when it could take the context, else the thread that holds it (a host's
// own toolkit, or another copy of this layer loaded from another file).
class CUiThread {
public:
    static CUiThread& Get()
    {
        static CUiThread* thread = new CUiThread(); // never destroyed: its thread runs to process exit
        return *thread;
    }

    // On the thread that holds the default context the work runs at once: its own calls, and
    // those from GTK's callbacks there. From another thread it is queued for that one and waited
    // for; the tasks pass through a queue of our own, since GLib's locks are invisible to the
    // race detector and the hand-over must not rest on them.
    void Run(const std::function<void()>& work)
    {
        if (g_main_context_is_owner(g_main_context_default())) {
            // Work of ours in progress there, a click that stays in Java among it: what waits
            // behind it has not stalled.
            CRunning running(*this);
            work();
            return;
        }
        STask task{&work, nullptr, false, false};
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_queue.push_back(&task);
        }
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer data) -> gboolean {
                static_cast<CUiThread*>(data)->Drain();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        Wait(task);
        if (task.error) {
            std::rethrow_exception(task.error);
        }
    }

private:
    // How long the queue may stand, none of its tasks taken and no work of ours running, before
    // the thread that holds the context is looked at.
    static constexpr std::chrono::seconds kStall{10};

    // The thread's first calls into GLib, which make the default context and GLib's record of the
    // thread, come before any other call of the layer's into GLib: GLib's locks are invisible to
    // the race detector.
    CUiThread()
    {
        std::promise<void> tried;
        std::future<void> done = tried.get_future();
        std::thread([this, tried = std::move(tried)]() mutable {
            Serve(tried);
        }).detach();
        done.wait();
    }

    // Counts work of ours that runs on the thread that holds the context, for as long as it runs.
    class CRunning {
    public:
        explicit CRunning(CUiThread& thread) : m_thread(thread)
        {
            std::lock_guard<std::mutex> lock(m_thread.m_lock);
            ++m_thread.m_running;
        }
        ~CRunning()
        {
            std::lock_guard<std::mutex> lock(m_thread.m_lock);
            --m_thread.m_running;
        }
        CRunning(const CRunning&) = delete;
        CRunning& operator=(const CRunning&) = delete;

    private:
        CUiThread& m_thread;
    };

    struct STask {
        const std::function<void()>* work;
        std::exception_ptr error;
        bool taken;
        bool finished;
    };

    // Takes the default context where nobody holds it and dispatches it from then on. Where
    // another thread holds it, that one runs the tasks, and this thread tries again only when a
    // stalled task finds the context free: GLib's own wait for the context would take it the
    // moment its owner lets go of it, between two steps of a host's loop too, and keep it.
    void Serve(std::promise<void>& tried)
    {
        GMainContext* context = g_main_context_default();
        bool holds = g_main_context_acquire(context);
        tried.set_value();
        for (;;) {
            if (holds) {
                g_main_loop_run(g_main_loop_new(context, FALSE)); // never quits: the context stays here
            }
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_wake.wait(lock, [this] {
                    return m_tryAgain;
                });
                m_tryAgain = false;
            }
            holds = g_main_context_acquire(context);
        }
    }

    // Waits while the thread that holds the context works through the queue. Once the queue has
    // stood still for kStall: a context that nobody holds any more (a host's loop that ended, or
    // one that held it only for a moment when this layer started) is taken by the layer's own
    // thread, and the wait goes on; a thread that holds it and runs none of the tasks makes the
    // task leave the queue and fail.
    void Wait(STask& task)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!task.finished) {
            const std::uint64_t taken = m_taken;
            const bool moved = m_done.wait_for(lock, kStall, [&] {
                return task.finished || m_taken != taken;
            });
            if (moved || m_running > 0) {
                continue;
            }
            lock.unlock();
            GMainContext* context = g_main_context_default();
            const bool unheld = g_main_context_acquire(context);
            if (unheld) {
                g_main_context_release(context);
            }
            lock.lock();
            if (unheld) {
                m_tryAgain = true;
                m_wake.notify_one();
            } else if (!task.taken) {
                m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &task));
                throw std::runtime_error("the thread that holds GLib's default main context ran no status work for " +
                                         std::to_string(kStall.count()) + " s");
            }
        }
    }

    void Drain()
    {
        for (;;) {
            STask* task = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_queue.empty()) {
                    return;
                }
                task = m_queue.front();
                m_queue.pop_front();
                task->taken = true;
                ++m_taken;
                ++m_running;
            }
            std::exception_ptr error;
            try {
                (*task->work)();
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                task->error = error;
                task->finished = true;
                --m_running;
            }
            m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_done;
    std::condition_variable m_wake; // the layer's thread, to try the context again
    std::deque<STask*> m_queue;
    std::uint64_t m_taken = 0; // tasks taken from the queue so far
    int m_running = 0;         // tasks and other work of ours running
    bool m_tryAgain = false;
};

std::string ImageText(const std::shared_ptr<CImage>& image)
{
    return image ? QuoteText(image->Path()) : "none";
}

} // namespace

std::shared_ptr<CImage> ImageFromFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0) {
        return nullptr;
    }
    return std::make_shared<CImage>(path);
}

void CStatusItem::SetImage(std::shared_ptr<CImage> image)
{
    CStatusBar& bar = CStatusBar::SystemStatusBar();
    bar.Run([&] {
        m_image = std::move(image);
        bar.Changed(this);
    });
}

void CStatusItem::SetToolTip(std::string toolTip)
{
    CStatusBar& bar = CStatusBar::SystemStatusBar();
    bar.Run([&] {
        m_toolTip = std::move(toolTip);
        bar.Changed(this);
    });
}

void CStatusItem::SetHighlightMode(bool on)
{
    CStatusBar& bar = CStatusBar::SystemStatusBar();
    bar.Run([&] {
        m_highlight = on;
        bar.Changed(this);
    });
}

void CStatusItem::SetMenu(std::shared_ptr<CMenu> menu)
{
    CStatusBar& bar = CStatusBar::SystemStatusBar();
    bar.Run([&] {
        m_menu = std::move(menu);
        bar.Changed(this);
    });
}

std::shared_ptr<CMenu> CStatusItem::Menu() const
{
    std::shared_ptr<CMenu> menu;
    CStatusBar::SystemStatusBar().Run([&] {
        menu = m_menu;
    });
    return menu;
}

CStatusBar& CStatusBar::SystemStatusBar()
{
    static CStatusBar* bar = new CStatusBar(); // lives as long as its UI thread
    return *bar;
}

CStatusBar::CStatusBar()
{
    Run([this] {
        const char* display = std::getenv("DISPLAY");
        if (display != nullptr && *display != '\0') {
            m_backend = MakeGtkStatusBackend();
        }
    });
}

void CStatusBar::Run(const std::function<void()>& work)
{
    CUiThread::Get().Run(work);
}

bool CStatusBar::HasDisplay()
{
    bool has = false;
    Run([&] {
        has = m_backend != nullptr;
    });
    return has;
}

std::shared_ptr<CStatusItem> CStatusBar::StatusItemWithLength(double length)
{
    std::shared_ptr<CStatusItem> item(new CStatusItem(length));
    Run([&] {
        m_items.push_back(item);
        Changed(item.get());
    });
    return item;
}

void CStatusBar::RemoveStatusItem(const std::shared_ptr<CStatusItem>& item)
{
    Run([&] {
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (*it == item) {
                if (m_backend) {
                    m_backend->ItemRemoved(*item);
                }
                m_items.erase(it);
                Changed(nullptr);
                return;
            }
        }
    });
}

namespace {

CMenuItem* FindTag(const CMenu& menu, int tag)
{
    for (const std::shared_ptr<CMenuItem>& item : menu.Items()) {
        if (!item->IsSeparator() && item->Tag() == tag) {
            return item.get();
        }
        if (item->Submenu()) {
            if (CMenuItem* found = FindTag(*item->Submenu(), tag)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

bool CStatusBar::PerformClick(int tag)
{
    bool clicked = false;
    Run([&] {
        for (const std::shared_ptr<CStatusItem>& item : m_items) {
            CMenuItem* found = item->m_menu ? FindTag(*item->m_menu, tag) : nullptr;
            if (found == nullptr) {
                continue;
            }
            if (found->IsEnabled() && found->ClickHandler()) {
                // The handler may replace the menu: keep the item alive through the call.
                std::shared_ptr<CMenu> keep = item->m_menu;
                found->ClickHandler()(*found);
                clicked = true;
            }
            return;
        }
    });
    return clicked;
}

std::string CStatusBar::DumpOnUiThread() const
{
    if (m_items.empty()) {
        return "StatusBar empty\n";
    }
    std::string out;
    for (const std::shared_ptr<CStatusItem>& item : m_items) {
        out += "StatusItem length=" + std::string(item->m_length == kSquareLength ? "square" : "variable") +
               " tooltip=" + QuoteText(item->m_toolTip) + " image=" + ImageText(item->m_image) +
               " highlight=" + (item->m_highlight ? "on" : "off") + "\n";
        if (item->m_menu) {
            item->m_menu->DumpTree(out, 1);
        } else {
            out += "  no menu\n";
        }
    }
    return out;
}

std::string CStatusBar::Dump()
{
    std::string out;
    Run([&] {
        out = DumpOnUiThread();
    });
    return out;
}

void CStatusBar::SetObserver(std::function<void(const std::string&)> observer)
{
    Run([&] {
        m_observer = std::move(observer);
    });
}

// A process recording its platform calls gets the status lines of every change: "status
// change", then one "status <line>" per dump line.
void CStatusBar::Changed(CStatusItem* item)
{
    if (item != nullptr && m_backend) {
        m_backend->ItemChanged(*item);
    }
    platform::record::Recorder* recorder = platform::record::ProcessRecorder();
    if (!m_observer && recorder == nullptr) {
        return;
    }
    const std::string dump = DumpOnUiThread();
    if (recorder != nullptr) {
        recorder->Write("status", {"change"});
        for (std::size_t start = 0, end; start < dump.size(); start = end + 1) {
            end = dump.find('\n', start);
            if (end == std::string::npos) {
                end = dump.size();
            }
            recorder->Write("status", {std::string_view(dump).substr(start, end - start)});
        }
    }
    if (m_observer) {
        m_observer(dump);
    }
}

} // namespace appkit
