#include "xwindows/XWindows.h"

#include "xwindows/XLib.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

namespace xwin {

namespace {

using Clock = std::chrono::steady_clock;

// The next event, waiting for it until the deadline; false when none came.
bool nextEvent(Display* d, XEvent& e, Clock::time_point deadline)
{
    while (XPending(d) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    }
    XNextEvent(d, &e);
    return true;
}

// Waits for an event of this type to this window; false at the deadline.
bool waitFor(Display* d, Window w, int type, XEvent& e, Clock::time_point deadline)
{
    while (nextEvent(d, e, deadline)) {
        if (e.type == type && e.xany.window == w)
            return true;
    }
    return false;
}

// Presses and releases key, through XTEST.
void tap(Display* d, KeySym key)
{
    const KeyCode k = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, k, True, CurrentTime);
    XTestFakeKeyEvent(d, k, False, CurrentTime);
}

}  // namespace

bool hasTitle(Display* d, Window w, const std::string& title)
{
    XTextProperty prop;
    if (!XGetWMName(d, w, &prop) || !prop.value)
        return false;
    const bool same = std::string(reinterpret_cast<char*>(prop.value), prop.nitems) == title;
    XFree(prop.value);
    return same;
}

Window findMapped(Display* d, const std::string& title, const std::function<bool(Window)>& also)
{
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable
            && hasTitle(d, children[i], title) && (!also || also(children[i])))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

unsigned long waitForWindow(const std::string& display, const std::string& title, int timeoutMs)
{
    Connection c(display);
    if (!c.d)
        return 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (const Window w = findMapped(c.d, title))
            return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

bool requestClose(const std::string& display, unsigned long window)
{
    Connection c(display);
    if (!c.d)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(c.d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    const Status ok = XSendEvent(c.d, window, False, NoEventMask, &e);
    XSync(c.d, False);
    return ok != 0;
}

bool killClient(const std::string& display, unsigned long window)
{
    Connection c(display);
    if (!c.d)
        return false;
    XKillClient(c.d, window);
    XSync(c.d, False);
    return true;
}

std::optional<Placement> placement(const std::string& display, unsigned long window)
{
    Connection c(display);
    if (!c.d)
        return std::nullopt;
    XWindowAttributes attrs;
    int x = 0, y = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(c.d);
    if (!XGetWindowAttributes(c.d, window, &attrs) || !XTranslateCoordinates(c.d, window, root, 0, 0, &x, &y, &child))
        return std::nullopt;
    return Placement{
        x, y, attrs.width, attrs.height, DisplayWidth(c.d, DefaultScreen(c.d)), DisplayHeight(c.d, DefaultScreen(c.d))};
}

struct MapWatch::State {
    explicit State(const std::string& display)
        : c(display)
    {
    }
    Connection c;
    int mapped = 0;
};

MapWatch::MapWatch(const std::string& display)
    : state_(std::make_unique<State>(display))
{
    if (Display* d = state_->c.d) {
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
    }
}

MapWatch::~MapWatch() = default;

bool MapWatch::watching() const
{
    return state_->c.d != nullptr;
}

int MapWatch::mapped()
{
    Display* d = state_->c.d;
    if (!d)
        return 0;
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify)
            ++state_->mapped;
    }
    return state_->mapped;
}

bool focus(const std::string& display, unsigned long window)
{
    Connection c(display);
    if (!c.d)
        return false;
    XSetInputFocus(c.d, window, RevertToParent, CurrentTime);
    XSync(c.d, False);
    return true;
}

std::optional<std::string> copyText(const std::string& display, unsigned long window, int x, int y, int timeoutMs)
{
    Connection c(display);
    Display* d = c.d;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!d || !XTestQueryExtension(d, &event, &error, &major, &minor))
        return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const Window root = DefaultRootWindow(d);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom copied = XInternAtom(d, "WDG_COPIED", False);
    // The clipboard is this window's until the copy takes it, which tells us
    // of it: then the text read is the one this copy made, not an earlier one's.
    const Window own = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, clipboard, own, CurrentTime);
    int rootX = 0, rootY = 0;
    Window child = 0;
    if (XGetSelectionOwner(d, clipboard) != own
        || !XTranslateCoordinates(d, window, root, x, y, &rootX, &rootY, &child))
        return std::nullopt;
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(d, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(d, Button1, True, CurrentTime);
    XTestFakeButtonEvent(d, Button1, False, CurrentTime);
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    tap(d, XK_a);
    tap(d, XK_c);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XFlush(d);
    XEvent e;
    if (!waitFor(d, own, SelectionClear, e, deadline))
        return std::nullopt;
    XConvertSelection(d, clipboard, utf8, copied, own, CurrentTime);
    if (!waitFor(d, own, SelectionNotify, e, deadline) || e.xselection.property == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // A text as short as a memo's comes whole, not in INCR's pieces; the
    // length is counted in 32-bit units, so this much asks for all of it.
    constexpr long kWhole = LONG_MAX / sizeof(std::uint32_t);
    if (XGetWindowProperty(d, own, copied, 0, kWhole, True, AnyPropertyType, &type, &format, &items, &after, &data)
            != Success
        || type != utf8 || format != CHAR_BIT) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    std::string text(reinterpret_cast<char*>(data), items);
    XFree(data);
    return text;
}

}  // namespace xwin
