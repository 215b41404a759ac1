// Runs wdgkeeper's uninstall entry as a deployment tool does: the entry's
// QuietUninstallString as the new process's command line, exactly as it is,
// and waits for it; ends with its exit status. (Given through cmd /c from
// Linux, Wine would quote the line's own quotes away.)
// Usage: RunUninstallEntry.exe HKCU|HKLM
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr int kUsage = 254;
constexpr int kNoEntry = 253;
}  // namespace

int main(int argc, char** argv)
{
    HKEY root = nullptr;
    if (argc == 2 && std::strcmp(argv[1], "HKCU") == 0)
        root = HKEY_CURRENT_USER;
    else if (argc == 2 && std::strcmp(argv[1], "HKLM") == 0)
        root = HKEY_LOCAL_MACHINE;
    else {
        std::puts("usage: RunUninstallEntry.exe HKCU|HKLM");
        return kUsage;
    }
    wchar_t line[32768];
    DWORD size = sizeof line;
    if (RegGetValueW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\wdgkeeper",
                     L"QuietUninstallString", RRF_RT_REG_SZ, nullptr, line, &size) != ERROR_SUCCESS) {
        std::puts("no QuietUninstallString");
        return kNoEntry;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("CreateProcessW error %lu\n", GetLastError());
        return kNoEntry;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(status);
}
