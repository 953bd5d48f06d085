#pragma once

// Stands in for the Carbon event manager's global hot keys (RegisterEventHotKey,
// UnregisterEventHotKey and the hot-key-released event): key grabs on the X11 root window.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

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
class FakeBackend : public Backend {
public:
    explicit FakeBackend(record::Recorder& recorder) : m_recorder(recorder) {}
    bool Register(std::uint16_t carbonKeyCode, std::uint32_t carbonModifiers, std::uint32_t id) override;
    void Unregister(std::uint32_t id) override;
    void SetReleaseCallback(ReleaseCallback callback) override;

    void Refuse(std::uint16_t carbonKeyCode) { m_refused = carbonKeyCode; }
    void Fire(std::uint32_t id, std::uint32_t cocoaFlags);

private:
    record::Recorder& m_recorder;
    std::mutex m_mutex;
    ReleaseCallback m_callback;
    int m_refused = -1;
};

// Installs a backend for this process (tests); null returns to the X11 backend.
void SetBackend(Backend* backend);
// The installed backend, else the process's X11 backend (made at the first call; its display is
// opened at the first registration, from DISPLAY).
Backend& CurrentBackend();

} // namespace platform::hotkeys
