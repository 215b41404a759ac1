// What the Wine stage's helper programs share: the simulated card's journal
// clock, and the program's window.
#pragma once

#include <windows.h>

// Now on the clock the journal uses on Windows: QueryPerformanceCounter in
// nanoseconds.
inline long long nowNs()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return c.QuadPart / f.QuadPart * 1'000'000'000 + c.QuadPart % f.QuadPart * 1'000'000'000 / f.QuadPart;
}

// wdgkeeper's main window once it is there, or nothing after 10 s.
inline HWND waitForMainForm()
{
    HWND window = nullptr;
    for (int i = 0; i < 1000 && !window; ++i, Sleep(10))
        window = FindWindowW(nullptr, L"MainForm");
    return window;
}
