// Whether an exit or _exit ends the process from a crash or in order. The
// kernel blocks a signal in the thread's mask while its handler runs,
// whichever handler it is and whenever it was installed; the threads that end
// the process on an orderly ending (the main thread, Qt's) block none of the
// fatal signals. Contract in EndingPosix.h; the rule in docs/endings.md.
#include "EndingPosix.h"

#include "platform/Application.h"

#include <csignal>
#include <pthread.h>

namespace platform {

namespace {

// The signals whose handler is a crash's, whoever installed it.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

// The fatal signal whose handler the calling thread is in, or 0.
// Async-signal-safe.
int fatalSignalBeingHandled()
{
    sigset_t mask;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0)
        return 0;
    for (const int signo : kFatalSignals) {
        if (::sigismember(&mask, signo) == 1)
            return signo;
    }
    return 0;
}

}  // namespace

void detail::endingThroughExit()
{
    if (const int signo = fatalSignalBeingHandled())
        Application::endingInFatalSignal(signo);
    else
        Application::endingWithoutLoop();
}

}  // namespace platform
