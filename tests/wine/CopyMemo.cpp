// Copies wdgkeeper's memo out of its window as a user does: a click into
// the memo, Ctrl+A, Ctrl+C, and the clipboard read; prints its lines in
// UTF-8. Status 2 when the window, the copy or the clipboard's text does
// not come within the give-up.
// Usage: CopyMemo.exe
#include "Helpers.h"

#include "supervisor/Layout.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A bound on a copy that never comes, not a measure of one.
constexpr DWORD kGiveUpMs = 20000;
constexpr DWORD kPollMs = 10;

void key(WORD vk, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

// A click at a point of the window's client area.
void click(HWND window, int x, int y)
{
    POINT at{x, y};
    ClientToScreen(window, &at);
    SetCursorPos(at.x, at.y);
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof in[0]);
}

std::string utf8(const wchar_t* text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<std::size_t>(bytes) : 1u, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.pop_back();
    return out;
}

}  // namespace

int main()
{
    const HWND window = waitForMainForm();
    if (!window) {
        std::puts("no window");
        return 2;
    }
    // Keys go to the foreground window: a window not shown yet would lose them.
    DWORD waited = 0;
    for (; (!IsWindowVisible(window) || GetForegroundWindow() != window) && waited < kGiveUpMs; waited += kPollMs) {
        SetForegroundWindow(window);
        Sleep(kPollMs);
    }
    if (waited >= kGiveUpMs) {
        std::puts("not in the foreground");
        return 2;
    }
    // The copy is known to have come when the clipboard changes.
    const DWORD before = GetClipboardSequenceNumber();
    click(window, layout::kMemoWidth / 2, layout::kClientHeight / 2);
    key(VK_CONTROL, false);
    key('A', false);
    key('A', true);
    key('C', false);
    key('C', true);
    key(VK_CONTROL, true);
    for (waited = 0; GetClipboardSequenceNumber() == before && waited < kGiveUpMs; waited += kPollMs)
        Sleep(kPollMs);
    if (waited >= kGiveUpMs || !OpenClipboard(nullptr)) {
        std::puts("no copy");
        return 2;
    }
    std::string text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = utf8(wide);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    // The clipboard's lines end in CR LF; these in LF alone.
    for (std::size_t cr; (cr = text.find('\r')) != std::string::npos;)
        text.erase(cr, 1);
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    return 0;
}
