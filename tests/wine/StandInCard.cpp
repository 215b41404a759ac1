// A QUBWDG.dll that stands for the card maker's in the tests: it answers
// every call with a failure and, when it is loaded, appends the path of the
// program that loaded it to the file WDG_STANDIN_LOG names, so a test can
// tell which programs bound to it.
#include "card/QUBWDG.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {

void recordLoad()
{
    const wchar_t* log = _wgetenv(L"WDG_STANDIN_LOG");
    if (!log || !*log)
        return;
    wchar_t program[32768];
    const DWORD n = GetModuleFileNameW(nullptr, program, sizeof program / sizeof program[0]);
    char line[4 * 32768 + 2];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, program, static_cast<int>(n), line, sizeof line - 2, nullptr, nullptr);
    if (bytes < 0)
        bytes = 0;
    line[bytes++] = '\n';
    const HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(bytes), &written, nullptr);
    CloseHandle(file);
}

constexpr std::uint32_t kFailure = 1;

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        recordLoad();
    return TRUE;
}

std::uint32_t QUBWDG_CALL WDGSetTimeout(std::uint32_t, double*)
{
    return kFailure;
}
std::uint32_t QUBWDG_CALL WDGReadStatus(std::uint32_t, std::uint32_t*)
{
    return kFailure;
}
std::uint32_t QUBWDG_CALL WDGSetResetDuration(std::uint32_t, double*)
{
    return kFailure;
}
std::uint32_t QUBWDG_CALL QueryCardID(std::uint32_t, std::uint32_t*)
{
    return kFailure;
}
std::uint32_t QUBWDG_CALL WDGStart(std::uint32_t)
{
    return kFailure;
}
std::uint32_t QUBWDG_CALL WDGPet(std::uint32_t)
{
    return kFailure;
}
std::uint32_t QUBWDG_CALL WDGReadTemp(std::uint32_t, double*)
{
    return kFailure;
}
std::uint32_t QUBWDG_CALL WDGStop(std::uint32_t)
{
    return kFailure;
}
