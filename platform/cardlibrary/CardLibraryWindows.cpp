#include "platform/CardLibrary.h"

#include <windows.h>

namespace platform {

QUBWDGExplainFn explainerOf(const void* address)
{
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module))
        return nullptr;
    // GetProcAddress reads this module's own export table alone.
    const FARPROC symbol = ::GetProcAddress(module, kExplainEntryPoint);
    return reinterpret_cast<QUBWDGExplainFn>(reinterpret_cast<void (*)()>(symbol));
}

}  // namespace platform
