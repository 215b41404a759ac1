// A QUBWDG.dll that stands for a card maker's library which pumps the
// thread's messages inside its call: every call succeeds and is appended, with
// the time on the journal's clock, to the file WDG_PUMPING_LOG names; the pet
// numbered WDG_PUMP_PET delivers the messages sent to the thread until a
// WM_POWERBROADCAST has been handled inside it (60 s at most), between the
// lines "pump-begin" and "pump-end". The timeout in force is 2 s.
#include "Helpers.h"

#include "card/QUBWDG.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr double kTimeoutMs = 2000;
constexpr DWORD kPumpGiveUpMs = 60'000;
constexpr DWORD kPumpStepMs = 100;

int pets = 0;
bool broadcastSeen = false;

void note(const char* what)
{
    const wchar_t* log = _wgetenv(L"WDG_PUMPING_LOG");
    if (!log || !*log)
        return;
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%s %lld\n", what, nowNs());
    const HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(file);
}

LRESULT CALLBACK watch(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && reinterpret_cast<const CWPSTRUCT*>(lParam)->message == WM_POWERBROADCAST)
        broadcastSeen = true;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Sent messages are handled inside PeekMessage, as a library's own wait on
// a window of its would handle them.
void pump()
{
    note("pump-begin");
    const HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, watch, nullptr, GetCurrentThreadId());
    broadcastSeen = false;
    const ULONGLONG end = GetTickCount64() + kPumpGiveUpMs;
    MSG msg;
    while (!broadcastSeen && GetTickCount64() < end) {
        MsgWaitForMultipleObjectsEx(0, nullptr, kPumpStepMs, QS_SENDMESSAGE, 0);
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    if (hook)
        UnhookWindowsHookEx(hook);
    note(broadcastSeen ? "pump-end" : "pump-gave-up");
}

}  // namespace

std::uint32_t QUBWDG_CALL WDGSetTimeout(std::uint32_t, double* timeoutMs)
{
    *timeoutMs = kTimeoutMs;
    note("WDGSetTimeout");
    return 0;
}
std::uint32_t QUBWDG_CALL WDGReadStatus(std::uint32_t, std::uint32_t* status)
{
    *status = 0;
    note("WDGReadStatus");
    return 0;
}
std::uint32_t QUBWDG_CALL WDGSetResetDuration(std::uint32_t, double*)
{
    note("WDGSetResetDuration");
    return 0;
}
std::uint32_t QUBWDG_CALL QueryCardID(std::uint32_t, std::uint32_t* deviceId)
{
    *deviceId = 0;
    note("QueryCardID");
    return 0;
}
std::uint32_t QUBWDG_CALL WDGStart(std::uint32_t)
{
    note("WDGStart");
    return 0;
}
std::uint32_t QUBWDG_CALL WDGPet(std::uint32_t)
{
    note("WDGPet");
    const wchar_t* at = _wgetenv(L"WDG_PUMP_PET");
    if (at && ++pets == std::wcstol(at, nullptr, 10))
        pump();
    return 0;
}
std::uint32_t QUBWDG_CALL WDGReadTemp(std::uint32_t, double* temperature)
{
    *temperature = 25;
    return 0;
}
std::uint32_t QUBWDG_CALL WDGStop(std::uint32_t)
{
    note("WDGStop");
    return 0;
}
