#include "xwindows/XWindows.h"

#include "xwindows/XLib.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace xwin {

namespace {

Window findMapped(Display* d, const std::string& title)
{
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable
            && hasTitle(d, children[i], title))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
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

}  // namespace xwin
