// The program's own exit and _exit, in place of the C library's for the whole
// process: the link exports them from the executable, so they come first for
// every library the process loads, Qt's platform plugins and the simulated
// card's forked helper among them, though no include shows it. Qt ends the
// process with them when the display goes away; main's own return does not
// come here.
// Context: any thread, a signal's handler too. Locking: none of their own; in
// the watched process, what detail::endingThroughExit takes. In a forked child
// they only hand over to the C library's (or a sanitizer's).
#include "EndingPosix.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The process whose endings are watched; a forked child ends as it would.
std::atomic<pid_t> watchedPid{0};
using ExitFunction = void (*)(int);
// Looked up before any fork, so a child need not call the dynamic loader.
std::atomic<ExitFunction> nextExit{nullptr};
std::atomic<ExitFunction> nextUnderscoreExit{nullptr};

// The C library's (or a sanitizer's) function `name`, the one this file's
// stands in front of, looked up into `slot` the first time. Return: it, or
// null when the dynamic loader finds none.
ExitFunction nextExitFunction(std::atomic<ExitFunction>& slot, const char* name)
{
    ExitFunction f = slot.load();
    if (!f) {
        f = reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, name));
        slot.store(f);
    }
    return f;
}

// Runs the ending's path in the watched process only: a forked child, and
// the time before the watch begins, end as they would.
void endingIfWatched()
{
    const pid_t pid = watchedPid.load();
    if (pid == 0 || pid != ::getpid())
        return;
    detail::endingThroughExit();
}

}  // namespace

void detail::watchProcessExits()
{
    nextExitFunction(nextExit, "exit");
    nextExitFunction(nextUnderscoreExit, "_exit");
    watchedPid.store(::getpid());
}

}  // namespace platform

extern "C" [[noreturn]] void exit(int status) noexcept
{
    platform::endingIfWatched();
    if (const auto f = platform::nextExitFunction(platform::nextExit, "exit"))
        f(status);
    std::quick_exit(status);
}

extern "C" [[noreturn]] void _exit(int status)
{
    platform::endingIfWatched();
    if (const auto f = platform::nextUnderscoreExit.load())
        f(status);
    for (;;)
        ::syscall(SYS_exit_group, status);
}
