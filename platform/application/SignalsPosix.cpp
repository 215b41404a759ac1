// Termination and job-control signals. SIGTERM, SIGINT and SIGHUP end the
// program in order: their handler only writes to a socket pair, and the loop
// stops the card before any window closes. Job control never suspends the
// program: a suspended program is a hang nobody meant. SIGPIPE is ignored, so
// a write to a display server that has gone fails instead. Every case is in
// docs/endings.md.
// Context: the handlers on any thread, async-signal-safe; what the loop makes
// of a termination signal on the main thread. Locking: the handlers take none.
#include "EndingPosix.h"

#include "platform/Application.h"

#include "platform/StandardError.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signo)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// The handler for signo, interrupted calls restarted.
void handle(int signo, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(signo, &sa, nullptr);
}

extern "C" void onStopSignal(int)
{
    const int savedErrno = errno;
    sayLine("wdgkeeper: not suspended: a suspended program stops petting the watchdog card, which then resets "
            "the machine; close the window to end the program.\n");
    errno = savedErrno;
}

}  // namespace

void Application::installSystemHandlers()
{
    detail::watchProcessExits();
    ::signal(SIGPIPE, SIG_IGN);
    // A write from the background of a terminal set to tostop goes through
    // when SIGTTOU is ignored.
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGTTOU, SIG_IGN);
    handle(SIGTSTP, onStopSignal);

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        // Closing a window talks to the display, which may be gone already.
        stopOwnedForm();
        closeAllWindows();
    });
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        handle(signo, onTerminationSignal);
}

}  // namespace platform
