#include "platform/FaultGuard.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include <windows.h>

namespace platform::detail {

namespace {

// Faults of the processor or the memory manager; stack overflow is not among
// them, since its guard page would not be back after the unwind. Return: the
// fault's name, for the error; null for any other code, which is left to the
// handlers after this one.
const char* faultName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "Access violation";
    case EXCEPTION_IN_PAGE_ERROR:
        return "In-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "Illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "Privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "Integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "Integer overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "Misaligned data access";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "Array bounds exceeded";
    default:
        return nullptr;
    }
}

// What an access violation did at the address it names (its first
// parameter); EXCEPTION_READ_FAULT and any kind not known here read as a read.
const char* accessName(std::uintptr_t kind)
{
    switch (kind) {
    case EXCEPTION_WRITE_FAULT:
        return "Write";
    case EXCEPTION_EXECUTE_FAULT:
        return "Execution";
    default:
        return "Read";
    }
}

// Keeps what the exception record tells of the fault, for the error.
void record(const EXCEPTION_RECORD& r, Fault& fault)
{
    fault.code = r.ExceptionCode;
    fault.address = r.ExceptionAddress;
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2) {
        fault.accessKind = r.ExceptionInformation[0];
        fault.accessed = r.ExceptionInformation[1];
    }
}

// Return: the file name of the module that holds address; empty when no
// module does or its path cannot be read.
std::string moduleName(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return {};
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return {};
    const std::string full(path, n);
    const auto slash = full.find_last_of("\\/");
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace

#if defined(_MSC_VER)

namespace {
int filter(const EXCEPTION_POINTERS* p, Fault& fault)
{
    if (!faultName(p->ExceptionRecord->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    record(*p->ExceptionRecord, fault);
    return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace

bool runGuarded(void (*call)(void*), void* context, Fault& fault)
{
    __try {
        call(context);
        return true;
    } __except (filter(GetExceptionInformation(), fault)) {
        return false;
    }
}

#elif defined(__GNUC__) && defined(__x86_64__)

// GCC has no __try. The same frame-based handler is made by hand: a small
// function whose unwind data names wdg_guard_handler, which the system calls
// for a fault in anything the function calls, after the handlers of the
// library's own frames have declined it. The handler unwinds those frames
// with RtlUnwindEx and resumes at the landing, which returns 0.
extern "C" int wdg_guarded_invoke(void (*call)(void*), void* context, Fault* fault);
extern "C" char wdg_guard_landing[];

extern "C" EXCEPTION_DISPOSITION wdg_guard_handler(EXCEPTION_RECORD* record, void* establisherFrame, CONTEXT* context,
                                                   DISPATCHER_CONTEXT* dispatcher)
{
    if (IS_UNWINDING(record->ExceptionFlags) || !faultName(record->ExceptionCode))
        return ExceptionContinueSearch;
    // The invoker keeps the Fault's address in its frame, at rsp + 32.
    Fault* fault = *reinterpret_cast<Fault**>(static_cast<char*>(establisherFrame) + 32);
    detail::record(*record, *fault);
    // RtlUnwindEx resumes at the landing and does not return here; the
    // return only satisfies the handler's type.
    RtlUnwindEx(establisherFrame, wdg_guard_landing, record, nullptr, context, dispatcher->HistoryTable);
    return ExceptionContinueSearch;
}

asm(R"(
    .text
    .p2align 4
    .globl wdg_guarded_invoke
    .def wdg_guarded_invoke; .scl 2; .type 32; .endef
    .seh_proc wdg_guarded_invoke
wdg_guarded_invoke:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    .seh_handler wdg_guard_handler, @except
    movq %r8, 32(%rsp)
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    movl $1, %eax
    addq $40, %rsp
    retq
    .globl wdg_guard_landing
wdg_guard_landing:
    xorl %eax, %eax
    addq $40, %rsp
    retq
    .seh_endproc
)");

bool runGuarded(void (*call)(void*), void* context, Fault& fault)
{
    return wdg_guarded_invoke(call, context, &fault) != 0;
}

#else
#  error "No fault guard for this compiler and processor"
#endif

void throwFault(const char* callName, const Fault& fault)
{
    const char* name = faultName(fault.code);
    const std::string module = moduleName(fault.address);
    const auto hex = [](std::uintptr_t v) {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(v));
        return std::string(digits);
    };
    std::string text = std::string(name ? name : "Fault") + " at address "
        + hex(reinterpret_cast<std::uintptr_t>(fault.address));
    if (!module.empty())
        text += " in module '" + module + "'";
    text += std::string(" during ") + callName;
    if (fault.code == EXCEPTION_ACCESS_VIOLATION) {
        text += std::string(". ") + accessName(fault.accessKind) + " of address " + hex(fault.accessed);
    }
    throw std::runtime_error(text);
}

}  // namespace platform::detail
