/*
 * Converts modifier bits and key codes between the Cocoa, Carbon and X forms, holds the
 * process-wide choice of backend, and implements the test backend. FakeBackend records each
 * registration through the recorder. Once StartEventThread has run, Register and Unregister from
 * other threads queue a job under one mutex and wait on a condition variable until RunEvents marks
 * it done. Post queues a release that runs Fire on that same thread. CurrentBackend returns the
 * backend given to SetBackend, or else an X11Backend made at its first call.
 */
#include "platform/hotkeys/HotKeys.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/hotkeys/X11HotKeys.h"

namespace platform::hotkeys {

namespace {

// Stored with release and loaded with acquire, so a thread calling CurrentBackend sees the backend
// that SetBackend stored fully built.
std::atomic<Backend*> g_installed{nullptr};

struct KeyRow {
    std::uint16_t carbon;
    unsigned long keysym;
};

// Carbon virtual key codes of the US layout and the X keysyms of the same keys.
constexpr KeyRow kKeys[] = {
    {0x00, 'a'},    {0x01, 's'},    {0x02, 'd'},    {0x03, 'f'},    {0x04, 'h'},    {0x05, 'g'},
    {0x06, 'z'},    {0x07, 'x'},    {0x08, 'c'},    {0x09, 'v'},    {0x0B, 'b'},    {0x0C, 'q'},
    {0x0D, 'w'},    {0x0E, 'e'},    {0x0F, 'r'},    {0x10, 'y'},    {0x11, 't'},    {0x12, '1'},
    {0x13, '2'},    {0x14, '3'},    {0x15, '4'},    {0x16, '6'},    {0x17, '5'},    {0x18, '='},
    {0x19, '9'},    {0x1A, '7'},    {0x1B, '-'},    {0x1C, '8'},    {0x1D, '0'},    {0x1E, ']'},
    {0x1F, 'o'},    {0x20, 'u'},    {0x21, '['},    {0x22, 'i'},    {0x23, 'p'},    {0x25, 'l'},
    {0x26, 'j'},    {0x27, '\''},   {0x28, 'k'},    {0x29, ';'},    {0x2A, '\\'},   {0x2B, ','},
    {0x2C, '/'},    {0x2D, 'n'},    {0x2E, 'm'},    {0x2F, '.'},    {0x31, ' '},    {0x32, '`'},
    {0x24, 0xFF0D},                                 // Return
    {0x30, 0xFF09},                                 // Tab
    {0x33, 0xFF08},                                 // Delete (BackSpace)
    {0x35, 0xFF1B},                                 // Escape
    {0x41, 0xFFAE}, {0x43, 0xFFAA}, {0x45, 0xFFAB}, // keypad . * +
    {0x47, 0xFF0B}, {0x4B, 0xFFAF}, {0x4C, 0xFF8D}, // keypad clear / enter
    {0x4E, 0xFFAD}, {0x51, 0xFFBD},                 // keypad - =
    {0x52, 0xFFB0}, {0x53, 0xFFB1}, {0x54, 0xFFB2}, {0x55, 0xFFB3}, {0x56, 0xFFB4}, {0x57, 0xFFB5},
    {0x58, 0xFFB6}, {0x59, 0xFFB7}, {0x5B, 0xFFB8}, {0x5C, 0xFFB9}, {0x7A, 0xFFBE}, {0x78, 0xFFBF},
    {0x63, 0xFFC0}, {0x76, 0xFFC1}, {0x60, 0xFFC2}, {0x61, 0xFFC3},                                 // F1-F6
    {0x62, 0xFFC4}, {0x64, 0xFFC5}, {0x65, 0xFFC6}, {0x6D, 0xFFC7}, {0x67, 0xFFC8}, {0x6F, 0xFFC9}, // F7-F12
    {0x69, 0xFFCA}, {0x6B, 0xFFCB}, {0x71, 0xFFCC},                                                 // F13-F15
    {0x72, 0xFF6A},                                                                                 // Help
    {0x73, 0xFF50}, {0x74, 0xFF55}, {0x75, 0xFFFF}, {0x77, 0xFF57}, {0x79, 0xFF56}, // Home PgUp Del End PgDn
    {0x7B, 0xFF51}, {0x7C, 0xFF53}, {0x7D, 0xFF54}, {0x7E, 0xFF52},                 // arrows
};

} // namespace

std::uint32_t CocoaToCarbon(std::uint64_t cocoaFlags)
{
    // Each Cocoa bit that is set adds its Carbon bit: command+shift (0x100000|0x20000) gives
    // 0x100|0x200 = 0x300, and bits outside the four are dropped.
    std::uint32_t carbon = 0;
    if (cocoaFlags & kCocoaCommand)
        carbon |= kCmdKey;
    if (cocoaFlags & kCocoaShift)
        carbon |= kShiftKey;
    if (cocoaFlags & kCocoaControl)
        carbon |= kControlKey;
    if (cocoaFlags & kCocoaOption)
        carbon |= kOptionKey;
    return carbon;
}

unsigned long KeysymOfCarbonKey(std::uint16_t carbonKeyCode)
{
    // The lookup is linear, and the first row whose Carbon code matches wins.
    for (const KeyRow& row : kKeys) {
        if (row.carbon == carbonKeyCode)
            return row.keysym;
    }
    return 0;
}

FakeBackend::~FakeBackend()
{
    {
        std::lock_guard lock(m_mutex);
        // m_stop is set under the mutex so that the wait predicate in RunEvents cannot miss it
        // between its check and its sleep.
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool FakeBackend::Register(std::uint16_t carbonKeyCode, std::uint32_t carbonModifiers, std::uint32_t id)
{
    bool ok = false;
    if (!OnEventThread([&] {
            // ok is written on the event thread and read here only after OnEventThread returned
            // true, which means job->done was set under the mutex.
            ok = DoRegister(carbonKeyCode, carbonModifiers, id);
        }))
        return false;
    return ok;
}

void FakeBackend::Unregister(std::uint32_t id)
{
    (void)OnEventThread([&] {
        DoUnregister(id);
    });
}

bool FakeBackend::DoRegister(std::uint16_t carbonKeyCode, std::uint32_t carbonModifiers, std::uint32_t id)
{
    m_recorder.Write("hotkey",
                     {"register", std::to_string(carbonKeyCode), std::to_string(carbonModifiers), std::to_string(id)});
    // m_refused starts at -1, which no uint16_t code equals, so nothing is refused until Refuse is
    // called.
    return carbonKeyCode != m_refused;
}

void FakeBackend::DoUnregister(std::uint32_t id)
{
    m_recorder.Write("hotkey", {"unregister", std::to_string(id)});
}

bool FakeBackend::OnEventThread(const std::function<void()>& work)
{
    std::unique_lock lock(m_mutex);
    // Without a running thread, or when called on the event thread itself (from a release
    // callback), the work runs inline, because queueing it there would wait on itself.
    if (!m_thread.joinable() || std::this_thread::get_id() == m_threadId) {
        lock.unlock();
        work();
        return true;
    }
    // caller=true marks a waiting registration for AwaitWaitingCaller.
    auto job = std::make_shared<SJob>(SJob{work, true, false});
    m_jobs.push_back(job);
    m_changed.notify_all();
    if (m_changed.wait_for(lock, kHangLimit, [&] {
            return job->done;
        }))
        return true;
    // Not taken yet: it never runs, and the caller is refused. Taken: it ends soon.
    const auto queued = std::find(m_jobs.begin(), m_jobs.end(), job);
    // The job is still queued, so RunEvents has not popped it, and erasing it under the mutex
    // guarantees its work never runs.
    if (queued != m_jobs.end()) {
        m_jobs.erase(queued);
        ++m_stalls;
        return false;
    }
    // The job was already popped, so its work is running or finished. Register's and Unregister's
    // lambdas capture the caller's locals by reference, so returning before done would leave them
    // dangling.
    m_changed.wait(lock, [&] {
        return job->done;
    });
    return true;
}

void FakeBackend::SetReleaseCallback(ReleaseCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_callback = std::move(callback);
}

void FakeBackend::Fire(std::uint32_t id, std::uint32_t cocoaFlags)
{
    ReleaseCallback callback;
    {
        std::lock_guard lock(m_mutex);
        // The callback is copied under the lock and called outside it, so it may itself call
        // SetReleaseCallback or Register without deadlocking on m_mutex.
        callback = m_callback;
    }
    if (callback)
        callback(id, cocoaFlags);
}

void FakeBackend::StartEventThread()
{
    std::lock_guard lock(m_mutex);
    m_thread = std::thread([this] {
        RunEvents();
    });
    // RunEvents locks m_mutex first, so it cannot run before m_threadId is set.
    m_threadId = m_thread.get_id();
}

void FakeBackend::Post(std::uint32_t id, std::uint32_t cocoaFlags)
{
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::make_shared<SJob>(SJob{[this, id, cocoaFlags] {
                                                     Fire(id, cocoaFlags);
                                                 },
                                                 false, false}));
    m_changed.notify_all();
}

bool FakeBackend::AwaitWaitingCaller(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
        return std::any_of(m_jobs.begin(), m_jobs.end(), [](const std::shared_ptr<SJob>& job) {
            return job->caller;
        });
    });
}

int FakeBackend::Stalls() const
{
    std::lock_guard lock(m_mutex);
    return m_stalls;
}

void FakeBackend::RunEvents()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] {
            return m_stop || !m_jobs.empty();
        });
        // The queue is empty here only when m_stop is set, so every queued job runs before the
        // thread ends.
        if (m_jobs.empty())
            return;
        std::shared_ptr<SJob> job = m_jobs.front();
        m_jobs.pop_front();
        // The mutex is released while the work runs so that other threads can queue jobs or
        // withdraw them; done is set only after relocking.
        lock.unlock();
        job->work();
        lock.lock();
        job->done = true;
        m_changed.notify_all();
    }
}

void SetBackend(Backend* backend)
{
    g_installed.store(backend, std::memory_order_release);
}

Backend& CurrentBackend()
{
    // After SetBackend(nullptr), this falls through to the X11 backend.
    if (Backend* installed = g_installed.load(std::memory_order_acquire))
        return *installed;
    // Lives for the process: its event thread may still deliver while the process ends.
    static X11Backend* const x11 = new X11Backend;
    return *x11;
}

} // namespace platform::hotkeys
