// The few X calls the end-to-end tests and the benchmark's X probe make, kept
// apart from everything else because Xlib's headers define macros that clash
// with ordinary code.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace xwin {

// Waits up to timeoutMs for a mapped top-level window with this title.
// Return: its id; 0 once the timeout has passed, or when the display
// cannot be opened.
unsigned long waitForWindow(const std::string& display, const std::string& title, int timeoutMs);

// Sends the window what a window manager sends when the user clicks the
// close button. Return: false when the display cannot be opened or the
// event not sent.
bool requestClose(const std::string& display, unsigned long window);

// The X server closes the connection of the client that owns the window,
// as `xkill` makes it do; the server itself goes on. Return: false when the
// display cannot be opened.
bool killClient(const std::string& display, unsigned long window);

// Where a top-level window is, in the root window's coordinates, and the
// screen's size. Return: nothing when the window or the display is gone.
struct Placement {
    int x, y, width, height;
    int screenWidth, screenHeight;
};
std::optional<Placement> placement(const std::string& display, unsigned long window);

// Gives the window the keyboard focus, so that a text field in it blinks
// its cursor. Return: false when the display cannot be opened.
bool focus(const std::string& display, unsigned long window);

// What the text field at (x, y) in the window holds, as a user copies it: a
// click there, Ctrl+A, Ctrl+C, and the clipboard read as UTF-8. Return: the
// text; nothing when the copy or the clipboard does not come within
// timeoutMs (a window that takes no keys, a display without the XTEST
// extension).
std::optional<std::string> copyText(const std::string& display, unsigned long window, int x, int y, int timeoutMs);

// Counts the top-level windows anyone maps on the display from the watch's
// making on.
class MapWatch {
public:
    explicit MapWatch(const std::string& display);
    ~MapWatch();
    // Whether the display could be opened for the watch.
    bool watching() const;
    // The server's queue is drained first: every map of a client whose
    // requests the server has read is counted. Return: the maps so far; 0
    // when the display could not be opened.
    int mapped();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace xwin
