// Card library calls made from a polling pass. On Windows a hardware fault
// inside the library (an access violation, say) becomes a std::runtime_error
// naming the call, so it ends polling the way any exception of the pass does
// instead of ending the program with the card left running. Elsewhere the
// call is made as it is.
#pragma once

#include <cstdint>
#include <utility>

namespace platform {

#if defined(_WIN32)
namespace detail {

struct Fault {
    unsigned long code = 0;
    const void* address = nullptr;  // the faulting instruction
    std::uintptr_t accessKind = 0;  // access violations: EXCEPTION_READ_FAULT, _WRITE_FAULT or _EXECUTE_FAULT
    std::uintptr_t accessed = 0;    // access violations: the address touched
};

// Runs call(context). The frames a hardware fault cut short are unwound.
// Return: true when the call completed; false, with what happened in
// `fault`, when a hardware fault occurred inside it.
bool runGuarded(void (*call)(void* context), void* context, Fault& fault);
// Throws the std::runtime_error that names callName and tells the fault.
[[noreturn]] void throwFault(const char* callName, const Fault& fault);

}  // namespace detail

// Context: main thread, in a pass. Makes the card call `call`, named
// callName in the error a hardware fault inside it becomes. Return: the
// call's result.
template <class Call>
std::uint32_t guarded(const char* callName, Call&& call)
{
    struct Frame {
        Call* call;
        std::uint32_t result;
    } frame{&call, 0};
    detail::Fault fault;
    const bool completed = detail::runGuarded(
        [](void* p) {
            auto* f = static_cast<Frame*>(p);
            f->result = (*f->call)();
        },
        &frame, fault);
    if (!completed)
        detail::throwFault(callName, fault);
    return frame.result;
}
#else
template <class Call>
std::uint32_t guarded(const char*, Call&& call)
{
    return std::forward<Call>(call)();
}
#endif

}  // namespace platform
