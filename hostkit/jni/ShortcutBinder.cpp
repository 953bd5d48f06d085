/*
 * Keeps the set of global shortcuts under one mutex, and maps each release from the hot-key
 * backend to the target of the matching entry. Register claims the combination and a number from
 * the caller-owned counter under the lock, asks the backend outside it, then locks again to mark
 * the entry registered or roll it back. Unregistration removes entries under the lock and calls
 * the backend afterwards. This lets a target's release handler change the set while another thread
 * waits in the backend. The constructor installs the release callback and the destructor removes
 * it before undoing what is left.
 */
#include "hostkit/jni/ShortcutBinder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace hostkit {

namespace hk = platform::hotkeys;

std::string FShortcutTarget::Describe() const
{
    char text[64];
    // The text holds this object's address; 64 bytes is ample for the prefix plus a pointer.
    std::snprintf(text, sizeof text, "<FShortcutTarget: %p>", static_cast<const void*>(this));
    return text;
}

std::string QWShortcut::description() const
{
    char base[64];
    std::snprintf(base, sizeof base, "<QWShortcut: %p>", static_cast<const void*>(this));
    const char* action = target ? target->Action() : nullptr;
    // Both a null target and a target with no action are shown as "(block)".
    const std::string invokes = action != nullptr ? "[" + target->Describe() + " " + action + "]" : "(block)";
    return std::string(base) + "\n\t(key: " + std::to_string(keyCode) +
           "\n\tflags: " + ModifierFlagsText(modifierFlags) + "\n\tinvokes: " + invokes + ")";
}

std::string QWShortcut::actionString() const
{
    const char* action = target ? target->Action() : nullptr;
    return action != nullptr ? action : "";
}

CShortcutBinder::CShortcutBinder(hk::Backend& backend, std::uint32_t& nextId, FLog log)
    : m_backend(backend), m_log(std::move(log)), m_nextId(nextId)
{
    // With no log given, lines are written to standard error.
    if (!m_log) {
        m_log = [](const char* line) {
            std::fprintf(stderr, "%s\n", line);
        };
    }
    {
        std::lock_guard lock(m_mutex);
        // The counter belongs to the caller, so the constructor resets it to 1 under the lock that
        // Register also uses.
        m_nextId = 1;
    }
    // The lambda captures this, so the destructor must clear the callback before the binder goes
    // away.
    m_backend.SetReleaseCallback([this](std::uint32_t id, std::uint32_t cocoaFlags) {
        OnRelease(id, cocoaFlags);
    });
}

CShortcutBinder::~CShortcutBinder()
{
    // The callback is cleared first, so no release can reach OnRelease while the set is being
    // emptied.
    m_backend.SetReleaseCallback(nullptr);
    std::vector<QWShortcut> left;
    {
        std::lock_guard lock(m_mutex);
        // The set is swapped out so the backend is called with no lock held; only entries the
        // backend accepted are unregistered.
        left.swap(m_shortcuts);
    }
    for (const QWShortcut& shortcut : left) {
        if (shortcut.registered)
            m_backend.Unregister(shortcut.hotKeyID);
    }
}

// The entry is taken into the set with its number before the hot-key layer is asked, so a
// second registration of the combination meanwhile is refused, and settled afterwards.
bool CShortcutBinder::Register(std::uint16_t keyCode, unsigned long flags, std::shared_ptr<FShortcutTarget> target)
{
    std::uint32_t id;
    {
        std::lock_guard lock(m_mutex);
        // Entries whose registration is still running count as well, so a concurrent second
        // registration of the same combination is refused.
        for (const QWShortcut& shortcut : m_shortcuts) {
            if (shortcut.keyCode == keyCode && shortcut.modifierFlags == flags)
                return false;
        }
        id = m_nextId++;
        m_shortcuts.push_back(QWShortcut{keyCode, flags, id, target, false});
    }
    const bool ok = m_backend.Register(keyCode, static_cast<std::uint32_t>(flags), id);
    {
        std::lock_guard lock(m_mutex);
        // The search matches by number, unregistered state and the same target, so it finds only
        // this call's own entry. An entry added later for the same combination has a different
        // number.
        const auto it = std::find_if(m_shortcuts.begin(), m_shortcuts.end(), [&](const QWShortcut& s) {
            return s.hotKeyID == id && !s.registered && s.target == target;
        });
        if (it != m_shortcuts.end()) {
            if (ok) {
                it->registered = true;
                return true;
            }
            m_shortcuts.erase(it);
            // The number is given back only if nobody took a later one. With id 5 and the counter
            // at 6 it drops back to 5; at 7 it stays.
            if (m_nextId == id + 1) // a refused combination takes no number
                m_nextId = id;
            return false;
        }
    }
    // Unregistered while the layer worked: the hot key it has just made goes as well.
    if (ok)
        m_backend.Unregister(id);
    // The entry was removed meanwhile, yet the backend's answer is still returned, so an accepted
    // registration reports true.
    return ok;
}

void CShortcutBinder::Unregister(std::uint16_t keyCode, unsigned long flags)
{
    std::vector<QWShortcut> removed;
    {
        std::lock_guard lock(m_mutex);
        const auto match = [&](const QWShortcut& s) {
            return s.keyCode == keyCode && s.modifierFlags == flags;
        };
        // All matches are removed, including ones still registering; their Register then finds no
        // entry and undoes the hot key itself.
        std::copy_if(m_shortcuts.begin(), m_shortcuts.end(), std::back_inserter(removed), match);
        m_shortcuts.erase(std::remove_if(m_shortcuts.begin(), m_shortcuts.end(), match), m_shortcuts.end());
    }
    // One whose registration still runs is undone by that registration.
    for (const QWShortcut& shortcut : removed) {
        if (shortcut.registered)
            m_backend.Unregister(shortcut.hotKeyID);
    }
    // The targets go with `removed`, outside the lock of the set.
}

void CShortcutBinder::unregisterShortcut(const QWShortcut& shortcut)
{
    std::shared_ptr<FShortcutTarget> target;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_shortcuts.begin(), m_shortcuts.end(), [&](const QWShortcut& s) {
            // Only a registered entry matching all three fields qualifies, so a copy with a
            // changed number, a default-constructed one, or an entry still registering throws.
            return s.registered && s.hotKeyID == shortcut.hotKeyID && s.keyCode == shortcut.keyCode &&
                   s.modifierFlags == shortcut.modifierFlags;
        });
        if (it == m_shortcuts.end())
            throw std::invalid_argument("Invalid shortcut");
        // The target is moved into a local, so it is destroyed after the lock is released and
        // after the backend call.
        target = std::move(it->target);
        m_shortcuts.erase(it);
    }
    m_backend.Unregister(shortcut.hotKeyID);
}

bool CShortcutBinder::IsRegistered(std::uint16_t keyCode, unsigned long flags) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_shortcuts.begin(), m_shortcuts.end(), [&](const QWShortcut& s) {
        return s.keyCode == keyCode && s.modifierFlags == flags;
    });
}

std::vector<QWShortcut> CShortcutBinder::registeredShortcuts() const
{
    std::vector<QWShortcut> registered;
    std::lock_guard lock(m_mutex);
    std::copy_if(m_shortcuts.begin(), m_shortcuts.end(), std::back_inserter(registered), [](const QWShortcut& s) {
        return s.registered;
    });
    return registered;
}

// Only the first match's target and key code are copied under the lock. The target runs after the
// lock is released, so it may call Register or Unregister. The shared_ptr copy keeps the target
// alive even if it is unregistered during the call.
void CShortcutBinder::OnRelease(std::uint32_t id, std::uint32_t cocoaFlags)
{
    std::shared_ptr<FShortcutTarget> target;
    std::uint16_t keyCode = 0;
    int matches = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const QWShortcut& shortcut : m_shortcuts) {
            if (shortcut.hotKeyID != id)
                continue;
            if (matches++ == 0) {
                target = shortcut.target;
                keyCode = shortcut.keyCode;
            }
        }
    }
    // Numbers repeat only when the exported counter was set back.
    if (matches > 1)
        m_log("ERROR!");
    // A release of a shortcut unregistered meanwhile is dropped.
    if (target)
        target->ShortcutReleased(keyCode, cocoaFlags);
}

const char* ModifierFlagsText(unsigned long carbonFlags)
{
    // A table of 16 texts is built once, indexed by a four-bit set. For example, 0b1011 (control,
    // option and cmd) gives "(controlKey | optionKey | cmdKey)", and 0 gives the error text.
    static const std::vector<std::string> texts = [] {
        const std::pair<unsigned long, const char*> names[] = {{hk::kControlKey, "controlKey"},
                                                               {hk::kOptionKey, "optionKey"},
                                                               {hk::kShiftKey, "shiftKey"},
                                                               {hk::kCmdKey, "cmdKey"}};
        std::vector<std::string> all(16);
        for (unsigned set = 0; set < 16; ++set) {
            std::string text;
            for (unsigned bit = 0; bit < 4; ++bit) {
                if (set & (1u << bit))
                    text += (text.empty() ? "" : " | ") + std::string(names[bit].second);
            }
            all[set] = text.empty() ? "ERROR: No valid flags" : "(" + text + ")";
        }
        return all;
    }();
    // Bits other than the four named ones are ignored when the index is built.
    unsigned set = 0;
    set |= (carbonFlags & hk::kControlKey) ? 1u : 0u;
    set |= (carbonFlags & hk::kOptionKey) ? 2u : 0u;
    set |= (carbonFlags & hk::kShiftKey) ? 4u : 0u;
    set |= (carbonFlags & hk::kCmdKey) ? 8u : 0u;
    // The pointer refers into a function-static vector, so it stays valid for the rest of the
    // process.
    return texts[set].c_str();
}

} // namespace hostkit
