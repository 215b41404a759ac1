// The few X calls the end-to-end tests make, kept apart from everything else
// because Xlib's headers define macros that clash with ordinary code.
#pragma once

#include <string>

namespace xwin {

// The id of the mapped top-level window with this title, or 0 once the
// timeout has passed.
unsigned long waitForWindow(const std::string& display, const std::string& title, int timeoutMs);

// What a window manager sends when the user clicks the close button.
bool requestClose(const std::string& display, unsigned long window);

}  // namespace xwin
