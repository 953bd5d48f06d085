#include "platform/hotkeys/X11HotKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform::hotkeys {

namespace {

// The error handler is process-wide: it notes errors on the displays of our backends and passes
// every other error to the handler that was installed before it. It stays installed up to the end
// of the process, so what it reads is never destroyed: an X error while the process exits, after
// the static objects' destructors, still finds it.
std::mutex g_handlerMutex;
XErrorHandler g_previousHandler = nullptr;
bool g_handlerInstalled = false;
std::atomic<Display*> g_grabbingDisplay{nullptr};
std::atomic<bool> g_grabFailed{false};
std::mutex g_displaysMutex;

// Guarded by g_displaysMutex; made by the first AddOurDisplay, before the handler is installed.
std::map<Display*, int>& OurDisplays()
{
    static auto* const displays = new std::map<Display*, int>;
    return *displays;
}

int OnXError(Display* display, XErrorEvent* event)
{
    bool ours;
    {
        std::lock_guard lock(g_displaysMutex);
        ours = OurDisplays().count(display) != 0;
    }
    if (ours) {
        if (display == g_grabbingDisplay.load())
            g_grabFailed = true;
        return 0;
    }
    return g_previousHandler != nullptr ? g_previousHandler(display, event) : 0;
}

void AddOurDisplay(Display* display)
{
    {
        std::lock_guard lock(g_displaysMutex);
        OurDisplays()[display] = 1;
    }
    std::lock_guard lock(g_handlerMutex);
    if (!g_handlerInstalled) {
        g_previousHandler = XSetErrorHandler(OnXError);
        g_handlerInstalled = true;
    }
}

void RemoveOurDisplay(Display* display)
{
    std::lock_guard lock(g_displaysMutex);
    OurDisplays().erase(display);
}

unsigned int XModifiers(std::uint32_t carbon)
{
    unsigned int mods = 0;
    if (carbon & kCmdKey)
        mods |= Mod4Mask;
    if (carbon & kShiftKey)
        mods |= ShiftMask;
    if (carbon & kOptionKey)
        mods |= Mod1Mask;
    if (carbon & kControlKey)
        mods |= ControlMask;
    return mods;
}

std::uint32_t CocoaFlags(unsigned int state)
{
    std::uint32_t flags = 0;
    if (state & ShiftMask)
        flags |= kCocoaShift;
    if (state & ControlMask)
        flags |= kCocoaControl;
    if (state & Mod1Mask)
        flags |= kCocoaOption;
    if (state & Mod4Mask)
        flags |= kCocoaCommand;
    return flags;
}

constexpr unsigned int kRelevantMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

} // namespace

struct X11Backend::State {
    struct Request {
        enum Kind {
            Register,
            Unregister,
            Stop,
        } kind;
        std::uint16_t keyCode = 0;
        std::uint32_t modifiers = 0;
        std::uint32_t id = 0;
        bool done = false;
        bool ok = false;
    };
    struct Grab {
        KeyCode keycode;
        unsigned int mods;
    };

    std::mutex mutex;
    std::condition_variable answered;
    std::deque<Request*> queue;
    ReleaseCallback callback;
    bool opened = false; // the display was tried
    bool alive = false;  // the display is usable and the thread runs
    Display* display = nullptr;
    int wakeFd = -1;
    unsigned int numLockMask = 0;
    // The event thread is detached, so a backend that lives for the process leaves no thread to
    // join; a destroyed one waits for `finished`.
    std::thread::id eventThread;
    bool started = false;
    bool finished = false;
    std::map<std::uint32_t, Grab> grabs; // only the event thread
    // The grab that each key's press activated, by X key code (only the event thread): its
    // release fires that grab whatever modifiers are still held by then.
    std::map<unsigned int, std::uint32_t> pressed;

    bool OpenLocked()
    {
        opened = true;
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return false;
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            XCloseDisplay(display);
            display = nullptr;
            return false;
        }
        AddOurDisplay(display);
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
        numLockMask = NumLockMask();
        alive = true;
        std::thread thread([this] {
            Run();
        });
        eventThread = thread.get_id();
        thread.detach();
        started = true;
        return true;
    }

    unsigned int NumLockMask()
    {
        const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(display);
        unsigned int mask = 0;
        for (int modifier = 0; map != nullptr && numLock != 0 && modifier < 8; ++modifier) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[modifier * map->max_keypermod + k] == numLock)
                    mask = 1u << modifier;
            }
        }
        if (map != nullptr)
            XFreeModifiermap(map);
        return mask;
    }

    // On the event thread, or on any thread once that thread has ended.
    bool DoRegister(const Request& request)
    {
        const unsigned long keysym = KeysymOfCarbonKey(request.keyCode);
        const KeyCode keycode = keysym != 0 ? XKeysymToKeycode(display, keysym) : 0;
        if (keycode == 0 || grabs.count(request.id) != 0)
            return false;
        const unsigned int mods = XModifiers(request.modifiers);
        g_grabbingDisplay = display;
        g_grabFailed = false;
        ForEachVariant([&](unsigned int variant) {
            XGrabKey(display, keycode, mods | variant, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
        });
        XSync(display, False);
        const bool refused = g_grabFailed.exchange(false);
        if (refused) {
            Ungrab(Grab{keycode, mods});
        }
        g_grabbingDisplay = nullptr;
        if (refused)
            return false;
        grabs[request.id] = Grab{keycode, mods};
        return true;
    }

    void DoUnregister(std::uint32_t id)
    {
        const auto it = grabs.find(id);
        if (it == grabs.end())
            return;
        const Grab grab = it->second;
        grabs.erase(it);
        std::erase_if(pressed, [&](const auto& entry) {
            return entry.second == id;
        });
        // A registration of the same combination made meanwhile keeps the server's grab.
        for (const auto& [otherId, other] : grabs) {
            if (other.keycode == grab.keycode && other.mods == grab.mods)
                return;
        }
        Ungrab(grab);
    }

    void Ungrab(const Grab& grab)
    {
        ForEachVariant([&](unsigned int variant) {
            XUngrabKey(display, grab.keycode, grab.mods | variant, DefaultRootWindow(display));
        });
        XSync(display, False);
    }

    template <class TFn>
    void ForEachVariant(TFn&& fn)
    {
        for (unsigned int variant : {0u, static_cast<unsigned int>(LockMask), numLockMask, LockMask | numLockMask})
            fn(variant);
    }

    // Hands the request to the event thread and waits for its answer; false when the display is gone.
    bool Submit(Request& request)
    {
        std::unique_lock lock(mutex);
        if (!opened)
            OpenLocked();
        if (!alive)
            return false;
        if (std::this_thread::get_id() == eventThread) {
            lock.unlock(); // from the release callback: the event thread does it itself
            return Handle(request);
        }
        queue.push_back(&request);
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
        answered.wait(lock, [&] {
            return request.done || !alive;
        });
        return request.done && request.ok;
    }

    bool Handle(Request& request)
    {
        switch (request.kind) {
        case Request::Register:
            return DoRegister(request);
        case Request::Unregister:
            DoUnregister(request.id);
            return true;
        case Request::Stop:
            return true;
        }
        return false;
    }

    // The connection ended when the socket reports a hang-up or its end; Xlib is then not called
    // again on it (it would end the process).
    bool ConnectionEnded(short revents)
    {
        if (revents & (POLLHUP | POLLERR))
            return true;
        char byte;
        return (revents & POLLIN) && ::recv(ConnectionNumber(display), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    void Run()
    {
        bool stop = false;
        while (!stop) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress)
                    NotePress(event.xkey);
                else if (event.type == KeyRelease)
                    Deliver(event.xkey);
            }
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (ConnectionEnded(fds[0].revents))
                break;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                (void)!::read(wakeFd, &count, sizeof count);
                stop = HandleQueued();
            }
        }
        // The last touch of the state: a destructor waiting for `finished` may free it next.
        std::lock_guard lock(mutex);
        alive = false;
        queue.clear(); // their Submit calls see !alive and answer false
        finished = true;
        answered.notify_all();
    }

    // True once a stop request came.
    bool HandleQueued()
    {
        std::deque<Request*> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(queue);
        }
        bool stop = false;
        for (Request* request : taken) {
            const bool ok = Handle(*request);
            stop = stop || request->kind == Request::Stop;
            std::lock_guard lock(mutex);
            request->ok = ok;
            request->done = true;
        }
        answered.notify_all();
        return stop;
    }

    // A press that matches a grab activates it (the server then sends us the key's release).
    void NotePress(const XKeyEvent& key)
    {
        const unsigned int mods = key.state & kRelevantMods;
        // The newest registration of a combination wins while an older one is being removed.
        for (auto it = grabs.rbegin(); it != grabs.rend(); ++it) {
            if (it->second.keycode == key.keycode && it->second.mods == mods) {
                pressed[key.keycode] = it->first;
                return;
            }
        }
    }

    void Deliver(const XKeyEvent& key)
    {
        const auto it = pressed.find(key.keycode);
        if (it == pressed.end())
            return;
        const std::uint32_t id = it->second; // unregistering a grab drops its presses
        pressed.erase(it);
        ReleaseCallback deliver;
        {
            std::lock_guard lock(mutex);
            deliver = callback;
        }
        if (deliver)
            deliver(id, CocoaFlags(key.state));
    }
};

X11Backend::X11Backend() : m_state(std::make_unique<State>())
{
}

X11Backend::~X11Backend()
{
    State& state = *m_state;
    bool running;
    {
        std::lock_guard lock(state.mutex);
        running = state.alive;
    }
    if (running) {
        State::Request stop{State::Request::Stop};
        state.Submit(stop);
    }
    {
        std::unique_lock lock(state.mutex);
        state.answered.wait(lock, [&] {
            return !state.started || state.finished;
        });
    }
    if (state.display != nullptr) {
        // After a lost connection Xlib must not touch it again; its memory is left.
        if (running)
            XCloseDisplay(state.display);
        RemoveOurDisplay(state.display);
    }
    if (state.wakeFd >= 0)
        ::close(state.wakeFd);
}

bool X11Backend::Register(std::uint16_t carbonKeyCode, std::uint32_t carbonModifiers, std::uint32_t id)
{
    State::Request request{State::Request::Register, carbonKeyCode, carbonModifiers, id};
    return m_state->Submit(request);
}

void X11Backend::Unregister(std::uint32_t id)
{
    State::Request request{State::Request::Unregister, 0, 0, id};
    m_state->Submit(request);
}

void X11Backend::SetReleaseCallback(ReleaseCallback callback)
{
    std::lock_guard lock(m_state->mutex);
    m_state->callback = std::move(callback);
}

} // namespace platform::hotkeys
