#pragma once
// The registered global shortcuts of the process: one hot key per key code and flags, numbered
// from 1 and never reused, and the delivery of each release to the shortcut's target.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/hotkeys/HotKeys.h"

namespace hostkit {

class FShortcutTarget {
public:
    virtual ~FShortcutTarget() = default;
    // On the hot-key layer's event thread: the registered key code and the Cocoa modifier bits
    // of the release.
    virtual void ShortcutReleased(std::uint16_t keyCode, std::uint32_t cocoaFlags) = 0;
};

class CShortcutBinder {
public:
    // Sets nextId to 1; each successful registration takes its number and raises it by one.
    CShortcutBinder(platform::hotkeys::Backend& backend, std::uint32_t& nextId);
    ~CShortcutBinder();
    CShortcutBinder(const CShortcutBinder&) = delete;
    CShortcutBinder& operator=(const CShortcutBinder&) = delete;

    // False, with nothing changed, when the key code and flags are registered already or the
    // hot-key layer refuses the combination.
    bool Register(std::uint16_t keyCode, unsigned long flags, std::shared_ptr<FShortcutTarget> target);
    // Unregisters every shortcut with that key code and those flags; nothing when there is none.
    void Unregister(std::uint16_t keyCode, unsigned long flags);
    bool IsRegistered(std::uint16_t keyCode, unsigned long flags) const;

private:
    struct SShortcut {
        std::uint16_t keyCode;
        unsigned long flags;
        std::uint32_t id;
        std::shared_ptr<FShortcutTarget> target;
    };

    void OnRelease(std::uint32_t id, std::uint32_t cocoaFlags);

    platform::hotkeys::Backend& m_backend;
    // Serialises registrations; held while the hot-key layer works, which may wait for its event
    // thread, so the event thread never takes it.
    std::mutex m_registration;
    // The set and the number; never held while the layer works or a target runs.
    mutable std::mutex m_mutex;
    std::uint32_t& m_nextId;
    std::vector<SShortcut> m_shortcuts;
};

// "(controlKey | optionKey | shiftKey | cmdKey)" with the names of the Carbon bits set, in that
// order; "ERROR: No valid flags" when none is set. The text lives for the process.
const char* ModifierFlagsText(unsigned long carbonFlags);

} // namespace hostkit
