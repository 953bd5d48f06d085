#pragma once

// Stands in for the Carbon event manager's global hot keys (RegisterEventHotKey,
// UnregisterEventHotKey and the hot-key-released event): key grabs on the X11 root window.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/record/Record.h"

namespace platform::hotkeys {

// Modifier bits of a registration (Carbon) and of a delivered release (Cocoa).
inline constexpr std::uint32_t kCmdKey = 0x100;
inline constexpr std::uint32_t kShiftKey = 0x200;
inline constexpr std::uint32_t kOptionKey = 0x800;
inline constexpr std::uint32_t kControlKey = 0x1000;
inline constexpr std::uint32_t kCocoaShift = 0x20000;
inline constexpr std::uint32_t kCocoaControl = 0x40000;
inline constexpr std::uint32_t kCocoaOption = 0x80000;
inline constexpr std::uint32_t kCocoaCommand = 0x100000;

// The Carbon bits of Cocoa flags; other bits are dropped.
std::uint32_t CocoaToCarbon(std::uint64_t cocoaFlags);

// The X keysym of a Carbon virtual key code (US layout); 0 for a code outside the table.
unsigned long KeysymOfCarbonKey(std::uint16_t carbonKeyCode);

// Runs on the layer's event thread for each release of a registered combination: the id given
// at registration and the Cocoa modifier bits held at the release.
using ReleaseCallback = std::function<void(std::uint32_t id, std::uint32_t cocoaFlags)>;

class Backend {
public:
    virtual ~Backend() = default;
    // False when the combination is refused (unknown key, taken by another client, no display).
    virtual bool Register(std::uint16_t carbonKeyCode, std::uint32_t carbonModifiers, std::uint32_t id) = 0;
    virtual void Unregister(std::uint32_t id) = 0;
    // Replaces the callback; may be called before or after registrations.
    virtual void SetReleaseCallback(ReleaseCallback callback) = 0;
};

// For unit tests: records "hotkey register <code> <mods> <id>" and "hotkey unregister <id>";
// Fire simulates a release on the calling thread. A key code given to Refuse is refused.
// After StartEventThread it works like the X11 backend: registrations from other threads are
// handed to its event thread and wait for it, and Post delivers a release on that thread.
class FakeBackend : public Backend {
public:
    explicit FakeBackend(record::Recorder& recorder) : m_recorder(recorder) {}
    // Stops the event thread after the work handed to it.
    ~FakeBackend() override;
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    bool Register(std::uint16_t carbonKeyCode, std::uint32_t carbonModifiers, std::uint32_t id) override;
    void Unregister(std::uint32_t id) override;
    void SetReleaseCallback(ReleaseCallback callback) override;

    void Refuse(std::uint16_t carbonKeyCode) { m_refused = carbonKeyCode; }
    void Fire(std::uint32_t id, std::uint32_t cocoaFlags);

    void StartEventThread();
    void Post(std::uint32_t id, std::uint32_t cocoaFlags);
    // On the event thread: waits until another thread's registration waits for this thread.
    // The limit only catches a hang; false when it ran out.
    bool AwaitWaitingCaller(std::chrono::milliseconds limit);
    // Registrations that gave up waiting for the event thread (each is refused); a wait lasts
    // at most kHangLimit.
    int Stalls() const;

private:
    // Only catches a hang of the event thread.
    static constexpr std::chrono::seconds kHangLimit{20};

    bool DoRegister(std::uint16_t carbonKeyCode, std::uint32_t carbonModifiers, std::uint32_t id);
    void DoUnregister(std::uint32_t id);
    // Runs work on the event thread and waits for it; false when the wait gave up.
    bool OnEventThread(const std::function<void()>& work);
    void RunEvents();

    record::Recorder& m_recorder;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    ReleaseCallback m_callback;
    int m_refused = -1;
    std::thread m_thread;
    std::thread::id m_threadId;
    struct SJob {
        std::function<void()> work;
        bool caller = false; // a registration waits for it
        bool done = false;
    };
    std::deque<std::shared_ptr<SJob>> m_jobs;
    bool m_stop = false;
    int m_stalls = 0;
};

// Installs a backend for this process (tests); null returns to the X11 backend.
void SetBackend(Backend* backend);
// The installed backend, else the process's X11 backend (made at the first call; its display is
// opened at the first registration, from DISPLAY).
Backend& CurrentBackend();

} // namespace platform::hotkeys
