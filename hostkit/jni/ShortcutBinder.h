#pragma once
// The registered global shortcuts of the process: one hot key per key code and flags, numbered
// from 1 and never reused, and the delivery of each release to the shortcut's target.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hotkeys/HotKeys.h"

namespace hostkit {

class FShortcutTarget {
public:
    virtual ~FShortcutTarget() = default;
    // On the hot-key layer's event thread: the registered key code and the Cocoa modifier bits
    // of the release.
    virtual void ShortcutReleased(std::uint16_t keyCode, std::uint32_t cocoaFlags) = 0;
    // The name of the action the target performs for a release; null for a plain callback.
    virtual const char* Action() const { return nullptr; }
    // "<ClassName: 0x...>" of the target, for descriptions.
    virtual std::string Describe() const;
};

// One combination of the binder: key code, Carbon flags, its hot-key number and its target.
class QWShortcut {
public:
    std::uint16_t keyCode = 0;
    unsigned long modifierFlags = 0;
    std::uint32_t hotKeyID = 0;
    std::shared_ptr<FShortcutTarget> target;
    bool registered = false; // the hot-key layer holds it (false while its registration runs)

    // "<QWShortcut: 0x...>\n\t(key: <code>\n\tflags: <flag names>\n\tinvokes: [<target> <action>])",
    // "(block)" in place of the brackets for a target without an action.
    std::string description() const;
    // The name of the action; empty without one.
    std::string actionString() const;
};

class CShortcutBinder {
public:
    using FLog = std::function<void(const char* line)>;
    // Sets nextId to 1; each successful registration takes its number and raises it by one.
    // Lines go to log (standard error when none is given).
    CShortcutBinder(platform::hotkeys::Backend& backend, std::uint32_t& nextId, FLog log = nullptr);
    ~CShortcutBinder();
    CShortcutBinder(const CShortcutBinder&) = delete;
    CShortcutBinder& operator=(const CShortcutBinder&) = delete;

    // False, with nothing changed, when the key code and flags are registered already or the
    // hot-key layer refuses the combination. Safe from a target's ShortcutReleased.
    bool Register(std::uint16_t keyCode, unsigned long flags, std::shared_ptr<FShortcutTarget> target);
    // Unregisters every shortcut with that key code and those flags; nothing when there is none.
    // Safe from a target's ShortcutReleased.
    void Unregister(std::uint16_t keyCode, unsigned long flags);
    // Unregisters one shortcut of registeredShortcuts; std::invalid_argument ("Invalid shortcut")
    // for one the binder does not hold.
    void unregisterShortcut(const QWShortcut& shortcut);
    bool IsRegistered(std::uint16_t keyCode, unsigned long flags) const;
    // The shortcuts whose hot keys are registered.
    std::vector<QWShortcut> registeredShortcuts() const;

private:
    void OnRelease(std::uint32_t id, std::uint32_t cocoaFlags);

    platform::hotkeys::Backend& m_backend;
    FLog m_log;
    // The set and the number. Never held while the hot-key layer works (a registration may wait
    // for its event thread, which runs the targets) or while a target runs.
    mutable std::mutex m_mutex;
    std::uint32_t& m_nextId;
    std::vector<QWShortcut> m_shortcuts;
};

// "(controlKey | optionKey | shiftKey | cmdKey)" with the names of the Carbon bits set, in that
// order; "ERROR: No valid flags" when none is set. The text lives for the process.
const char* ModifierFlagsText(unsigned long carbonFlags);

} // namespace hostkit
