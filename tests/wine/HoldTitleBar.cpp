// Holds wdgkeeper's window in the system's move loop for a while, as a user
// holding the title bar does, and prints when the loop began and ended on
// the clock the simulated card's journal uses.
// Usage: HoldTitleBar.exe SECONDS
#include "Helpers.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool inMoveLoop(DWORD thread)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE);
}

bool waitFor(DWORD thread, bool inLoop)
{
    for (int i = 0; i < 500; ++i) {
        if (inMoveLoop(thread) == inLoop)
            return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const HWND window = waitForMainForm();
    if (!window) {
        std::puts("no window");
        return 2;
    }
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    PostMessageW(window, WM_SYSCOMMAND, SC_MOVE, 0);
    if (!waitFor(thread, true)) {
        std::puts("no move loop");
        return 2;
    }
    const long long began = nowNs();
    Sleep(static_cast<DWORD>(seconds * 1000));
    const bool held = inMoveLoop(thread);
    const long long ended = nowNs();
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    if (!held || !waitFor(thread, false)) {
        std::puts(held ? "move loop did not end" : "move loop ended early");
        return 2;
    }
    std::printf("move-loop %lld %lld\n", began, ended);
    std::fflush(stdout);
    return 0;
}
