#include "platform/CardLibrary.h"

#include <dlfcn.h>

namespace platform {

QUBWDGExplainFn explainerOf(const void* address)
{
    Dl_info module{};
    if (::dladdr(address, &module) == 0 || !module.dli_fname)
        return nullptr;
    // Loaded already: RTLD_NOLOAD finds it and loads nothing.
    void* handle = ::dlopen(module.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    void* symbol = ::dlsym(handle, kExplainEntryPoint);
    ::dlclose(handle);
    // dlsym looks through the module's own dependencies as well.
    Dl_info owner{};
    if (!symbol || ::dladdr(symbol, &owner) == 0 || owner.dli_fbase != module.dli_fbase)
        return nullptr;
    return reinterpret_cast<QUBWDGExplainFn>(symbol);
}

}  // namespace platform
