// Reads the program's memo in a guest, as a user copies it out of the window
// (xwin::copyText), for what the guest's checks need of it: the lines the
// card library adds after the program's own.
//   wdg_memo PID TEXT   the memo of the window of process PID on $DISPLAY,
//                       copied again until a line holds TEXT; its lines on
//                       standard output. Status 1 when TEXT never came
//                       within the give-up (the last copy's lines printed).
#include "supervisor/Layout.h"
#include "xwindows/XLib.h"
#include "xwindows/XWindows.h"

#include <X11/Xatom.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// A bound on a program that never shows its window or its line, not a
// measure of it: a guest under software emulation on a loaded host takes
// seconds to start the program.
constexpr std::chrono::seconds kGiveUp{60};
constexpr std::chrono::milliseconds kCopyGiveUp{10000};
// Between two copies: the line awaited comes from a pass, which no event
// of the display's tells of.
constexpr std::chrono::milliseconds kBetweenCopies{200};

// The process that made a top-level window, as the toolkit says (_NET_WM_PID).
std::optional<long> processOf(Display* d, Window w)
{
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) != Success
        || !data)
        return std::nullopt;
    const std::optional<long> pid = items == 1 ? std::optional<long>(*reinterpret_cast<long*>(data)) : std::nullopt;
    XFree(data);
    return pid;
}

// The mapped main window of process pid; 0 while there is none.
Window mainWindowOf(Display* d, long pid)
{
    return xwin::findMapped(d, "MainForm", [&](Window w) { return processOf(d, w) == pid; });
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if (argc != 3 || !display) {
        std::fprintf(stderr, "usage: DISPLAY=... wdg_memo PID TEXT\n");
        return 2;
    }
    const long pid = std::strtol(argv[1], nullptr, 10);
    const std::string awaited = argv[2];
    const auto end = Clock::now() + kGiveUp;
    Window window = 0;
    {
        xwin::Connection c(display);
        while (c.d && !(window = mainWindowOf(c.d, pid)) && Clock::now() < end)
            std::this_thread::sleep_for(kBetweenCopies);
    }
    if (!window) {
        std::printf("no window of process %ld\n", pid);
        return 1;
    }
    std::vector<std::string> memo;
    bool found = false;
    for (;;) {
        const int ms = static_cast<int>(kCopyGiveUp.count());
        if (const auto text = xwin::copyText(display, window, layout::kMemoWidth / 2, layout::kClientHeight / 2, ms))
            memo = linesOf(*text);
        for (const std::string& line : memo)
            found = found || line.find(awaited) != std::string::npos;
        if (found || Clock::now() >= end)
            break;
        std::this_thread::sleep_for(kBetweenCopies);
    }
    for (const std::string& line : memo)
        std::printf("%s\n", line.c_str());
    return found ? 0 : 1;
}
