// Tells wdgkeeper's window that the machine is about to sleep, or that it
// woke, as Windows does (WM_POWERBROADCAST, sent: it returns once the window
// has handled it), and prints when it was sent on the clock the simulated
// card's journal uses.
// Usage: PowerBroadcast.exe suspend|resume
#include "Helpers.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool suspend = argc > 1 && std::strcmp(argv[1], "suspend") == 0;
    if (argc < 2 || (!suspend && std::strcmp(argv[1], "resume") != 0)) {
        std::puts("usage: PowerBroadcast.exe suspend|resume");
        return 2;
    }
    const HWND window = waitForMainForm();
    if (!window) {
        std::puts("no window");
        return 2;
    }
    const long long sent = nowNs();
    SendMessageW(window, WM_POWERBROADCAST, suspend ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC, 0);
    std::printf("%s %lld %lld\n", argv[1], sent, nowNs());
    std::fflush(stdout);
    return 0;
}
