// The X helpers for code that makes Xlib calls of its own (XWindows.cpp and
// the benchmark's X probe); includes Xlib and its macros.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace xwin {

// A connection to the named display, closed at the end; d is null when it
// could not be opened.
struct Connection {
    Display* d;
    explicit Connection(const std::string& name)
        : d(XOpenDisplay(name.c_str()))
    {
    }
    ~Connection()
    {
        if (d)
            XCloseDisplay(d);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// Whether w's WM_NAME is title, byte for byte; false when it has none.
bool hasTitle(Display* d, Window w, const std::string& title);

// The first mapped top-level window with this title for which `also` holds
// (any such window, when `also` is empty). Return: the window, or 0 when
// there is none.
Window findMapped(Display* d, const std::string& title, const std::function<bool(Window)>& also = {});

}  // namespace xwin
