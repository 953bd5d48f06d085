#pragma once

// The X11 backend of the hot keys: its own display connection and event thread, which alone
// makes Xlib calls on that connection; registrations are handed to it and wait for its answer.

#include <memory>

#include "platform/hotkeys/HotKeys.h"

namespace platform::hotkeys {

class X11Backend : public Backend {
public:
    X11Backend();
    // Stops the event thread and closes the display.
    ~X11Backend() override;
    X11Backend(const X11Backend&) = delete;
    X11Backend& operator=(const X11Backend&) = delete;

    // Grabs the key on the root window with its Lock and NumLock variants; refused for a key
    // outside the table, a combination another client holds (BadAccess) or no display.
    bool Register(std::uint16_t carbonKeyCode, std::uint32_t carbonModifiers, std::uint32_t id) override;
    void Unregister(std::uint32_t id) override;
    void SetReleaseCallback(ReleaseCallback callback) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform::hotkeys
