// The windows of running wdgkeeper copies, for a test to tell them apart:
// "list" prints the process id and the main window's handle (in hex, as
// Wine's traces write it) of each copy whose main window is up, one copy a
// line; "close PID" asks that copy's main window to close, as taskkill
// without /f does, and fails when it has none.
// Usage: MainForms.exe list | close PID
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

struct Search {
    DWORD only;  // 0: every copy
    int found;
    bool close;
};

BOOL CALLBACK visit(HWND window, LPARAM context)
{
    auto& s = *reinterpret_cast<Search*>(context);
    wchar_t title[16];
    if (GetWindowTextW(window, title, 16) == 0 || std::wcscmp(title, L"MainForm") != 0)
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (s.only != 0 && pid != s.only)
        return TRUE;
    ++s.found;
    if (s.close)
        PostMessageW(window, WM_CLOSE, 0, 0);
    else
        std::printf("%lu %p\n", static_cast<unsigned long>(pid), static_cast<void*>(window));
    return TRUE;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    if (!close && !(argc == 2 && std::strcmp(argv[1], "list") == 0)) {
        std::puts("usage: MainForms.exe list | close PID");
        return 2;
    }
    Search s{close ? static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) : 0, 0, close};
    EnumWindows(visit, reinterpret_cast<LPARAM>(&s));
    std::fflush(stdout);
    return close && s.found == 0 ? 1 : 0;
}
