#include "hostkit/jni/ShortcutBinder.h"

#include <algorithm>
#include <string>

namespace hostkit {

namespace hk = platform::hotkeys;

CShortcutBinder::CShortcutBinder(hk::Backend& backend, std::uint32_t& nextId) : m_backend(backend), m_nextId(nextId)
{
    {
        std::lock_guard lock(m_mutex);
        m_nextId = 1;
    }
    m_backend.SetReleaseCallback([this](std::uint32_t id, std::uint32_t cocoaFlags) {
        OnRelease(id, cocoaFlags);
    });
}

CShortcutBinder::~CShortcutBinder()
{
    m_backend.SetReleaseCallback(nullptr);
    std::vector<SShortcut> left;
    {
        std::lock_guard lock(m_mutex);
        left.swap(m_shortcuts);
    }
    for (const SShortcut& shortcut : left)
        m_backend.Unregister(shortcut.id);
}

bool CShortcutBinder::Register(std::uint16_t keyCode, unsigned long flags, std::shared_ptr<FShortcutTarget> target)
{
    std::lock_guard registration(m_registration);
    std::uint32_t id;
    {
        std::lock_guard lock(m_mutex);
        for (const SShortcut& shortcut : m_shortcuts) {
            if (shortcut.keyCode == keyCode && shortcut.flags == flags)
                return false;
        }
        id = m_nextId;
    }
    if (!m_backend.Register(keyCode, static_cast<std::uint32_t>(flags), id))
        return false;
    std::lock_guard lock(m_mutex);
    m_shortcuts.push_back(SShortcut{keyCode, flags, id, std::move(target)});
    ++m_nextId;
    return true;
}

void CShortcutBinder::Unregister(std::uint16_t keyCode, unsigned long flags)
{
    std::lock_guard registration(m_registration);
    std::vector<SShortcut> removed;
    {
        std::lock_guard lock(m_mutex);
        const auto match = [&](const SShortcut& s) {
            return s.keyCode == keyCode && s.flags == flags;
        };
        std::copy_if(m_shortcuts.begin(), m_shortcuts.end(), std::back_inserter(removed), match);
        m_shortcuts.erase(std::remove_if(m_shortcuts.begin(), m_shortcuts.end(), match), m_shortcuts.end());
    }
    for (const SShortcut& shortcut : removed)
        m_backend.Unregister(shortcut.id);
    // The targets go with `removed`, outside the locks of the set.
}

bool CShortcutBinder::IsRegistered(std::uint16_t keyCode, unsigned long flags) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_shortcuts.begin(), m_shortcuts.end(), [&](const SShortcut& s) {
        return s.keyCode == keyCode && s.flags == flags;
    });
}

void CShortcutBinder::OnRelease(std::uint32_t id, std::uint32_t cocoaFlags)
{
    std::shared_ptr<FShortcutTarget> target;
    std::uint16_t keyCode = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const SShortcut& shortcut : m_shortcuts) {
            if (shortcut.id == id) {
                target = shortcut.target;
                keyCode = shortcut.keyCode;
                break;
            }
        }
    }
    // A release of a shortcut unregistered meanwhile is dropped.
    if (target)
        target->ShortcutReleased(keyCode, cocoaFlags);
}

const char* ModifierFlagsText(unsigned long carbonFlags)
{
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
    unsigned set = 0;
    set |= (carbonFlags & hk::kControlKey) ? 1u : 0u;
    set |= (carbonFlags & hk::kOptionKey) ? 2u : 0u;
    set |= (carbonFlags & hk::kShiftKey) ? 4u : 0u;
    set |= (carbonFlags & hk::kCmdKey) ? 8u : 0u;
    return texts[set].c_str();
}

} // namespace hostkit
