// X-side measurements of the running program: start-up to the window's map,
// screen updates, and the latency of typed keys and resizes, each seen by
// the X server (the damage the program's painting causes).
//
//   wdg_xprobe launch TITLE PROGRAM        start it; print pid, exec and map times
//   wdg_xprobe updates WINDOW SECONDS [SPLIT_X]
//   wdg_xprobe keys WINDOW COUNT [SPLIT_X]
//   wdg_xprobe resizes WINDOW COUNT [SPLIT_X]
//   wdg_xprobe busy WINDOW SECONDS         drag the splitter, resize, type, over and over
//   wdg_xprobe close WINDOW
//
// SPLIT_X: damage left of it is the memo's, right of it the list's; by
// default where the designed window's list begins.
#include "Stats.h"

#include "supervisor/Layout.h"
#include "xwindows/XLib.h"
#include "xwindows/XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Display* openDisplay()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "wdg_xprobe: cannot open display\n");
        std::exit(2);
    }
    fcntl(ConnectionNumber(d), F_SETFD, FD_CLOEXEC);
    return d;
}

// Waits for the next event up to the deadline; false when none came.
bool nextEvent(Display* d, XEvent& e, long long deadlineNs)
{
    while (!XPending(d)) {
        const long long left = deadlineNs - nowNs();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::max<long long>(1, left / 1'000'000)));
    }
    XNextEvent(d, &e);
    return true;
}

int launch(const char* title, char** argv)
{
    Display* d = openDisplay();
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    const long long execNs = nowNs();
    const pid_t pid = fork();
    if (pid == 0) {
        // Our stdout is the caller's pipe: the program must not hold it open.
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execv(argv[0], argv);
        _exit(127);
    }
    const long long deadline = execNs + 30'000'000'000LL;
    XEvent e;
    while (nextEvent(d, e, deadline)) {
        if (e.type == MapNotify && xwin::hasTitle(d, e.xmap.window, title)) {
            std::printf("pid=%d exec_ns=%lld mapped_ns=%lld window=%lu\n", pid, execNs, nowNs(), e.xmap.window);
            return 0;
        }
    }
    std::printf("pid=%d exec_ns=%lld mapped_ns=0 window=0\n", pid, execNs);
    return 1;
}

struct Damage {
    Display* d;
    int eventBase = 0, errorBase = 0;
    ::Damage damage = 0;
    Damage(Display* display, Window w)
        : d(display)
    {
        if (!XDamageQueryExtension(d, &eventBase, &errorBase)) {
            std::fprintf(stderr, "wdg_xprobe: no DAMAGE extension\n");
            std::exit(2);
        }
        damage = XDamageCreate(d, w, XDamageReportRawRectangles);
        XSync(d, False);
    }
    ~Damage() { XDamageDestroy(d, damage); }
    bool is(const XEvent& e) const { return e.type == eventBase + XDamageNotify; }
    static const XDamageNotifyEvent& of(const XEvent& e) { return reinterpret_cast<const XDamageNotifyEvent&>(e); }
};

void drain(Display* d)
{
    XSync(d, False);
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
    }
}

int updates(Window w, double seconds, int splitX)
{
    Display* d = openDisplay();
    Damage dmg(d, w);
    drain(d);
    long long memo = 0, list = 0, all = 0;
    const long long deadline = nowNs() + static_cast<long long>(seconds * 1e9);
    XEvent e;
    while (nextEvent(d, e, deadline)) {
        if (!dmg.is(e))
            continue;
        const auto& n = Damage::of(e);
        // A flush can report several rectangles; the last has more == False.
        if (n.more)
            continue;
        ++all;
        (n.area.x >= splitX ? list : memo) += 1;
    }
    std::printf("updates_per_s=%.1f list_updates_per_s=%.1f memo_updates_per_s=%.1f\n", all / seconds, list / seconds,
                memo / seconds);
    return 0;
}

// Latency from an X request to the first damage left of splitX it causes.
template <class Act>
int latencies(Window w, int count, int splitX, const char* label, Act act)
{
    Display* d = openDisplay();
    Damage dmg(d, w);
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        drain(d);
        const long long t0 = nowNs();
        act(d, i);
        XFlush(d);
        XEvent e;
        const long long deadline = t0 + 2'000'000'000LL;
        bool seen = false;
        while (!seen && nextEvent(d, e, deadline))
            seen = dmg.is(e) && Damage::of(e).area.x < splitX;
        if (seen)
            us.push_back(static_cast<double>(nowNs() - t0) / 1e3);
        // The wait between probes varies, so that they fall off the display's refresh beat.
        usleep(static_cast<useconds_t>(20'000 + (i * 7919) % 17'000));
    }
    std::sort(us.begin(), us.end());
    std::printf("%s_samples=%zu %s_median_us=%.0f %s_p99_us=%.0f %s_max_us=%.0f\n", label, us.size(), label,
                stats::percentile(us, 0.5), label, stats::percentile(us, 0.99), label, stats::largest(us));
    return us.size() == static_cast<std::size_t>(count) ? 0 : 1;
}

int keys(Window w, int count, int splitX)
{
    {
        Display* d = openDisplay();
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
        XCloseDisplay(d);
        usleep(200'000);
    }
    return latencies(w, count, splitX, "key", [w](Display* d, int) {
        (void)w;
        const KeyCode k = XKeysymToKeycode(d, XK_a);
        XTestFakeKeyEvent(d, k, True, CurrentTime);
        XTestFakeKeyEvent(d, k, False, CurrentTime);
    });
}

int resizes(Window w, int count, int splitX)
{
    Display* d0 = openDisplay();
    XWindowAttributes a;
    XGetWindowAttributes(d0, w, &a);
    const int width = a.width, height = a.height;
    XCloseDisplay(d0);
    const int rc = latencies(w, count, splitX, "resize", [&](Display* d, int i) {
        XResizeWindow(d, w, static_cast<unsigned>(width + (i % 2 == 0 ? 60 : 0)), static_cast<unsigned>(height));
    });
    Display* d = openDisplay();
    XResizeWindow(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d, False);
    return rc;
}

// A user busy with the window: the splitter dragged back and forth, the
// window resized, text typed into the memo, all through real X input.
int busy(Window w, double seconds)
{
    Display* d = openDisplay();
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rootX, &rootY, &child);
    const KeyCode keys[] = {XKeysymToKeycode(d, XK_w), XKeysymToKeycode(d, XK_d), XKeysymToKeycode(d, XK_g),
                            XKeysymToKeycode(d, XK_space)};
    const long long end = nowNs() + static_cast<long long>(seconds * 1e9);
    long drags = 0, resizes = 0, typed = 0;
    // The middle of the splitter handle, just left of the list.
    int handleX = a.width - layout::kListWidth - (layout::kSplitterWidth + 1) / 2;
    while (nowNs() < end) {
        XTestFakeMotionEvent(d, -1, rootX + handleX, rootY + 100, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        for (int i = 0; i < 30; ++i) {
            const int dx = (i < 15 ? -3 : 3) * (i % 15);
            XTestFakeMotionEvent(d, -1, rootX + handleX + dx, rootY + 100, CurrentTime);
            XFlush(d);
            usleep(5'000);
        }
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        ++drags;
        for (int i = 0; i < 4; ++i) {
            XResizeWindow(d, w, static_cast<unsigned>(a.width + (i % 2 ? 0 : 80)),
                          static_cast<unsigned>(a.height + (i % 2 ? 0 : 40)));
            XFlush(d);
            ++resizes;
            usleep(30'000);
        }
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XTestFakeMotionEvent(d, -1, rootX + 60, rootY + 200, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        for (int i = 0; i < 20; ++i) {
            XTestFakeKeyEvent(d, keys[i % 4], True, CurrentTime);
            XTestFakeKeyEvent(d, keys[i % 4], False, CurrentTime);
            XFlush(d);
            ++typed;
            usleep(15'000);
        }
    }
    XSync(d, False);
    std::printf("drags=%ld resizes=%ld keys=%ld\n", drags, resizes, typed);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "launch" && argc >= 4)
        return launch(argv[2], argv + 3);
    const Window w = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 0;
    const int splitX = argc > 4 ? std::atoi(argv[4]) : layout::kMemoWidth + layout::kSplitterWidth;
    if (cmd == "updates" && (argc == 4 || argc == 5))
        return updates(w, std::atof(argv[3]), splitX);
    if (cmd == "keys" && (argc == 4 || argc == 5))
        return keys(w, std::atoi(argv[3]), splitX);
    if (cmd == "resizes" && (argc == 4 || argc == 5))
        return resizes(w, std::atoi(argv[3]), splitX);
    if (cmd == "busy" && argc == 4)
        return busy(w, std::atof(argv[3]));
    if (cmd == "close" && argc == 3) {
        const char* display = std::getenv("DISPLAY");
        return xwin::requestClose(display ? display : "", w) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: see the top of XProbe.cpp\n");
    return 2;
}
