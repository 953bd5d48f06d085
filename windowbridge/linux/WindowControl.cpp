/*
 * Runs every window operation over one private Xlib connection, opened lazily under SState's lock,
 * and turns focus and map events into application notices. Public methods go through WithDisplay,
 * which opens the display, runs the Xlib work and calls Finish to flush and wake the event thread.
 * SState remembers the application's windows in a map. TopLevelOf, scans of root children whose
 * _NET_WM_PID is this process, and MapNotify events once watching has begun all add to it.
 * StartNotices selects root and window events and starts a detached thread whose EventLoop drains
 * events under the lock and delivers notices outside it.
 */
#include "windowbridge/linux/WindowControl.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace windowbridge {

namespace {

// Errors of our own connection (a window destroyed meanwhile) are ours to ignore; every other
// connection's go to whoever handled them before us (AWT's handler in the Java client).
Display* g_ours = nullptr;
XErrorHandler g_previous = nullptr;

// Returning here instead of reaching Xlib's default handler keeps an error on our connection, such
// as a window already destroyed, from ending the process.
int OnXError(Display* display, XErrorEvent* error)
{
    if (display == g_ours)
        return 0;
    return g_previous != nullptr ? g_previous(display, error) : 0;
}

// Each watched window reports map, unmap and destroy through structure events, plus focus in and
// out. The root gets only substructure events, for new root children.
constexpr long kWatchMask = StructureNotifyMask | FocusChangeMask;

} // namespace

// A value outside the eight cases falls through the switch to the empty name.
const char* NoticeMethod(Notice notice)
{
    switch (notice) {
    case Notice::kWillBecomeActive:
        return "applicationWillBecomeActive";
    case Notice::kDidBecomeActive:
        return "applicationDidBecomeActive";
    case Notice::kWillResignActive:
        return "applicationWillResignActive";
    case Notice::kDidResignActive:
        return "applicationDidResignActive";
    case Notice::kWillHide:
        return "applicationWillHide";
    case Notice::kDidHide:
        return "applicationDidHide";
    case Notice::kWillUnhide:
        return "applicationWillUnhide";
    case Notice::kDidUnhide:
        return "applicationDidUnhide";
    }
    return "";
}

// lock guards every field and every Xlib call on display.
struct CWindowControl::SState {
    std::mutex lock;
    // Set on the first attempt even when it fails, so a missing display is tried once and Open
    // keeps answering null after that.
    bool opened = false;
    Display* display = nullptr;
    Window root = 0;
    // Interned once in Open and valid for the life of the connection.
    Atom wmState = 0, netWmPid = 0, opacity = 0, activeWindow = 0;
    struct SWindow {
        bool canHide = true;
        bool mapped = false; // as the event thread last learnt it
    };
    std::map<XWindow, SWindow> windows; // the application's windows
    // Set by HideApplication. Cleared by OrderFront, OrderFrontRegardless, or the event thread
    // when a window shows again.
    bool hidden = false;

    // Turns on once in StartNotices. From then on, Remember also selects events on each new
    // window.
    bool watching = false;
    // An eventfd that the event thread polls beside the X socket; -1 until StartNotices makes it.
    int wake = -1;
    // active and shown are the last reported application state; EventLoop compares against them
    // and sends only changes.
    bool active = false;
    bool shown = false;
    std::function<void(Notice)> deliver;

    // Locked: opens the display on first use. Null when there is none.
    Display* Open()
    {
        if (opened)
            return display;
        opened = true;
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return nullptr;
        // The handler is installed only once a connection exists. g_previous keeps whichever
        // handler was in place at that moment.
        g_ours = display;
        g_previous = XSetErrorHandler(OnXError);
        root = DefaultRootWindow(display);
        wmState = XInternAtom(display, "WM_STATE", False);
        netWmPid = XInternAtom(display, "_NET_WM_PID", False);
        opacity = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
        activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        return display;
    }

    // Locked: sends what is buffered and wakes the event thread when our calls pulled events
    // into Xlib's queue (poll on the socket would not see them).
    void Finish()
    {
        if (display == nullptr)
            return;
        XFlush(display);
        // QueuedAlready reads only Xlib's queue, without touching the socket. Events waiting there
        // make the eventfd readable, so poll returns.
        if (wake >= 0 && XEventsQueued(display, QueuedAlready) > 0) {
            const uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        }
    }

    // Reads the first item of a property. With AnyPropertyType, only existence counts. With a
    // given type, the format must be 32 and an item present. Xlib hands 32-bit items as longs, so
    // the first unsigned long is the value.
    bool Property(XWindow window, Atom name, Atom type, unsigned long* value)
    {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, name, 0, 1, False, type, &actualType, &format, &count, &after, &data) !=
            Success)
            return false;
        const bool found =
            actualType != None && data != nullptr && (type == AnyPropertyType || (format == 32 && count >= 1));
        if (found && value != nullptr)
            *value = *reinterpret_cast<unsigned long*>(data);
        if (data != nullptr)
            XFree(data);
        return found;
    }

    // A failed query answers an empty list and leaves *parent untouched. Callers set it to 0
    // first, so 0 signals the failure.
    std::vector<Window> Children(Window window, Window* parent)
    {
        Window rootOut = 0, parentOut = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> out;
        if (XQueryTree(display, window, &rootOut, &parentOut, &children, &count) == 0)
            return out;
        out.assign(children, children + count);
        if (children != nullptr)
            XFree(children);
        if (parent != nullptr)
            *parent = parentOut;
        return out;
    }

    void Remember(XWindow window)
    {
        // emplace keeps an existing entry, so a window's canHide survives being met again, and
        // only a new window is watched.
        if (windows.emplace(window, SWindow{}).second && watching)
            Watch(window);
    }

    void Watch(XWindow window)
    {
        // Selecting input replaces this connection's earlier mask on the window. The map state is
        // read right after, so mapped starts from the server's view.
        XSelectInput(display, window, kWatchMask);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) != 0)
            windows[window].mapped = attributes.map_state != IsUnmapped;
    }

    bool IsOurPid(Window window)
    {
        unsigned long pid = 0;
        // A window without the property, or with one of another type or format, is not ours.
        return Property(window, netWmPid, XA_CARDINAL, &pid) && pid == static_cast<unsigned long>(::getpid());
    }

    // A root child or one of its children (a window manager's frame holds the client) with our pid.
    void RememberIfOurs(Window rootChild)
    {
        if (IsOurPid(rootChild)) {
            Remember(rootChild);
            return;
        }
        // Each child of the frame that carries our pid is remembered, not just the first.
        for (Window child : Children(rootChild, nullptr))
            if (IsOurPid(child))
                Remember(child);
    }

    void ScanForOurWindows()
    {
        for (Window child : Children(root, nullptr))
            RememberIfOurs(child);
    }

    // Walks up from the focus window until it meets a remembered window or the root. None and
    // PointerRoot name no window of ours. A failed query leaves parent 0 (None), which ends the
    // walk.
    bool FocusIsOurs()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        while (focus != None && focus != PointerRoot && focus != root) {
            if (windows.count(focus) != 0)
                return true;
            Window parent = 0;
            Children(focus, &parent);
            focus = parent;
        }
        return false;
    }

    // Uses the mapped flags as last recorded, without asking the server.
    bool AnyMapped() const
    {
        for (const auto& entry : windows)
            if (entry.second.mapped)
                return true;
        return false;
    }

    void EventLoop();
};

CWindowControl& CWindowControl::Shared()
{
    static CWindowControl* control = new CWindowControl; // lives to the end of the process
    return *control;
}

CWindowControl::SState& CWindowControl::State()
{
    // Never deleted: the detached event thread holds a reference to it for the rest of the
    // process.
    static SState* state = new SState;
    return *state;
}

namespace {

// Runs body on the open display under the lock; answers fallback without a display.
template <typename T, typename Body>
T WithDisplay(CWindowControl::SState& state, T fallback, Body body)
{
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.Open() == nullptr)
        return fallback;
    T result = body(state.display);
    // Still under the lock, so every call that had a display ends with a flush and, when needed, a
    // wake.
    state.Finish();
    return result;
}

} // namespace

bool CWindowControl::Available()
{
    // Opening the display is the whole test. The first call also installs the error handler and
    // interns the atoms.
    return WithDisplay(State(), false, [](Display*) {
        return true;
    });
}

XWindow CWindowControl::TopLevelOf(XWindow drawable)
{
    SState& s = State();
    return WithDisplay(s, XWindow{0}, [&](Display*) -> XWindow {
        XWindow window = drawable;
        // Example: drawable D sits in client C, which sits in frame F under the root. D lacks
        // WM_STATE and its parent C is not the root, so C is checked next. C carries WM_STATE and
        // is answered. Without a window manager, the walk stops at the child of the root.
        while (window != 0) {
            if (s.Property(window, s.wmState, AnyPropertyType, nullptr))
                break;
            Window parent = 0;
            s.Children(window, &parent);
            if (parent == 0)
                return 0; // not a window (any more)
            if (parent == s.root)
                break;
            window = parent;
        }
        if (window != 0)
            s.Remember(window);
        return window;
    });
}

void CWindowControl::OrderOut(XWindow window)
{
    WithDisplay(State(), 0, [&](Display* d) {
        // Withdrawing unmaps and also sends the synthetic UnmapNotify to the root that window
        // managers expect; EventLoop skips that synthetic copy.
        return XWithdrawWindow(d, window, DefaultScreen(d));
    });
}

void CWindowControl::OrderFront(XWindow window)
{
    SState& s = State();
    WithDisplay(s, 0, [&](Display* d) {
        // Cleared at once, before any MapNotify arrives, so IsApplicationHidden turns false on
        // this call.
        s.hidden = false;
        XMapRaised(d, window);
        XEvent event{};
        // A _NET_ACTIVE_WINDOW request sent to the root with the substructure masks, as EWMH has
        // clients address the window manager. The window manager decides whether to activate.
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = s.activeWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1; // from an application
        event.xclient.data.l[1] = CurrentTime;
        return XSendEvent(d, s.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    });
}

void CWindowControl::OrderFrontRegardless(XWindow window)
{
    SState& s = State();
    WithDisplay(s, 0, [&](Display* d) {
        s.hidden = false;
        // Like OrderFront, without asking the window manager to activate.
        return XMapRaised(d, window);
    });
}

void CWindowControl::OrderBack(XWindow window)
{
    WithDisplay(State(), 0, [&](Display* d) {
        return XLowerWindow(d, window);
    });
}

bool CWindowControl::IsVisible(XWindow window)
{
    return WithDisplay(State(), false, [&](Display* d) {
        XWindowAttributes attributes;
        // IsViewable needs the window and all its ancestors mapped. A failed query also answers
        // false.
        return XGetWindowAttributes(d, window, &attributes) != 0 && attributes.map_state == IsViewable;
    });
}

void CWindowControl::Miniaturize(XWindow window)
{
    WithDisplay(State(), 0, [&](Display* d) {
        return XIconifyWindow(d, window, DefaultScreen(d));
    });
}

void CWindowControl::SetAlpha(XWindow window, double alpha)
{
    // NaN is dropped before clamping, since fmax would turn it into 0.0 and make the window fully
    // transparent.
    if (std::isnan(alpha))
        return;
    // Out-of-range values clamp: 1.7 becomes 1.0, and -0.2 becomes 0.0.
    alpha = std::fmin(1.0, std::fmax(0.0, alpha));
    SState& s = State();
    WithDisplay(s, 0, [&](Display* d) {
        // Scales to the 32-bit cardinal range: 0.5 gives lround(2147483647.5) = 2147483648.
        // Format-32 data goes to Xlib as a long.
        const long value = static_cast<long>(std::lround(alpha * 4294967295.0));
        return XChangeProperty(d, window, s.opacity, XA_CARDINAL, 32, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(&value), 1);
    });
}

double CWindowControl::Alpha(XWindow window)
{
    SState& s = State();
    return WithDisplay(s, 1.0, [&](Display*) {
        unsigned long value = 0;
        if (!s.Property(window, s.opacity, XA_CARDINAL, &value))
            return 1.0;
        // Keeps only the low 32 bits the property holds. 2147483648 reads back as about
        // 0.5000000001, so a set and a read agree closely but not exactly.
        return static_cast<double>(value & 0xFFFFFFFFul) / 4294967295.0;
    });
}

void CWindowControl::SetCanHide(XWindow window, bool canHide)
{
    SState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Touches no display, so it works before any display is open.
    s.windows[window].canHide = canHide;
}

bool CWindowControl::CanHide(XWindow window)
{
    SState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto found = s.windows.find(window);
    // An unknown window answers true, the same as a new entry's default.
    return found == s.windows.end() || found->second.canHide;
}

void CWindowControl::HideApplication()
{
    SState& s = State();
    WithDisplay(s, 0, [&](Display* d) {
        // Scanning first adds windows of ours shown since the last scan, so they are iconified
        // too.
        s.ScanForOurWindows();
        for (const auto& [window, entry] : s.windows)
            if (entry.canHide)
                XIconifyWindow(d, window, DefaultScreen(d));
        // Set even when no window could hide; EventLoop clears it when a window maps again.
        s.hidden = true;
        return 0;
    });
}

bool CWindowControl::IsApplicationHidden()
{
    SState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.hidden;
}

std::vector<XWindow> CWindowControl::ApplicationWindows()
{
    SState& s = State();
    // A remembered window stays listed until a DestroyNotify seen by the event thread removes it.
    return WithDisplay(s, std::vector<XWindow>{}, [&](Display*) {
        s.ScanForOurWindows();
        std::vector<XWindow> out;
        for (const auto& entry : s.windows)
            out.push_back(entry.first);
        return out;
    });
}

void CWindowControl::OrderOutAllBut(const std::set<XWindow>& keep)
{
    // Each OrderOut takes the lock again, so windows can change between the listing and the calls.
    // Errors on a window that is already gone reach OnXError, which ignores them.
    for (XWindow window : ApplicationWindows())
        if (keep.count(window) == 0)
            OrderOut(window);
}

void CWindowControl::OrderBackAll()
{
    for (XWindow window : ApplicationWindows())
        OrderBack(window);
}

void CWindowControl::StartNotices(std::function<void(Notice)> deliver)
{
    SState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Replaced on every call, even when the thread already runs or no display exists.
    s.deliver = std::move(deliver);
    if (s.watching || s.Open() == nullptr)
        return;
    // Non-blocking, so the read in EventLoop returns at once after a poll woken only by the X
    // socket.
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake < 0)
        return;
    s.watching = true;
    // Root substructure events report each new root child's MapNotify, which lets EventLoop find
    // windows of ours shown later.
    XSelectInput(s.display, s.root, SubstructureNotifyMask);
    s.ScanForOurWindows();
    for (auto& entry : s.windows)
        s.Watch(entry.first);
    // Both start from the server's current state, so later events report only real changes.
    s.active = s.FocusIsOurs();
    s.shown = s.AnyMapped();
    s.Finish();
    std::thread([&s] {
        s.EventLoop();
    }).detach();
}

void CWindowControl::SState::EventLoop()
{
    // Each pass drains Xlib's queue under the lock and collects notices. It copies the deliverer
    // and calls it after the lock is released, so a listener's calls into the layer can take the
    // lock.
    const int xfd = ConnectionNumber(display);
    while (true) {
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake, POLLIN, 0}};
        // Any poll error other than an interruption ends the thread, and notices stop.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);

        std::vector<Notice> notices;
        std::function<void(Notice)> to;
        {
            std::lock_guard<std::mutex> guard(lock);
            bool focusChanged = false;
            // Map changes in the order they happened, so a quick unmap and map again gives both.
            auto mapped = [&](XWindow window, bool now) {
                const auto found = windows.find(window);
                if (found == windows.end())
                    return;
                found->second.mapped = now;
                if (AnyMapped() == shown)
                    return;
                shown = !shown;
                // A window showing again ends the hidden state that HideApplication set.
                if (shown)
                    hidden = false;
                notices.insert(notices.end(),
                               shown ? std::initializer_list<Notice>{Notice::kWillUnhide, Notice::kDidUnhide}
                                     : std::initializer_list<Notice>{Notice::kWillHide, Notice::kDidHide});
            };
            // XPending flushes and reads the socket into the queue, so events pulled in by calls
            // on other threads are handled here too.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                switch (event.type) {
                case MapNotify:
                    // An unknown root child is checked for our pid, and RememberIfOurs also
                    // watches it because watching is on. A remembered root child reports its map
                    // twice, through the root and through itself; the second report finds shown
                    // unchanged.
                    if (event.xmap.event == root && windows.count(event.xmap.window) == 0)
                        RememberIfOurs(event.xmap.window);
                    mapped(event.xmap.window, true);
                    break;
                case UnmapNotify:
                    if (!event.xunmap.send_event) // not the withdraw notice meant for a window manager
                        mapped(event.xunmap.window, false);
                    break;
                case DestroyNotify:
                    // Marked unmapped before being erased, so destroying the last shown window
                    // still sends the hide notices.
                    mapped(event.xdestroywindow.window, false);
                    windows.erase(event.xdestroywindow.window);
                    break;
                case FocusIn:
                case FocusOut:
                    focusChanged = true;
                    break;
                default:
                    break;
                }
            }
            // Focus by the server's state now, not event by event: focus passing between two of
            // our windows is no change of the application.
            if (focusChanged && FocusIsOurs() != active) {
                active = !active;
                if (active)
                    notices.insert(notices.begin(), {Notice::kWillBecomeActive, Notice::kDidBecomeActive});
                else
                    notices.insert(notices.begin(), {Notice::kWillResignActive, Notice::kDidResignActive});
            }
            // Sends anything the queries above buffered before the lock is released.
            XFlush(display);
            // A copy, so a StartNotices call that replaces deliver while the notices run does not
            // affect this batch.
            to = deliver;
        }
        if (to)
            for (Notice notice : notices)
                to(notice);
    }
}

} // namespace windowbridge
