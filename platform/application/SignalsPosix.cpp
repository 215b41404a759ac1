// Termination and job-control signals. SIGTERM, SIGINT and SIGHUP end the
// program in order: their handler only writes to a socket pair (without one,
// sets a word a timer reads), and the loop stops the card before any window
// closes. Job control never suspends the program: a suspended program is a
// hang nobody meant. SIGPIPE is ignored, so a write to a display server that
// has gone fails instead. Every case is in docs/endings.md.
// Context: the handlers on any thread, async-signal-safe; what the loop makes
// of a termination signal on the main thread. Locking: the handlers take none.
#include "EndingPosix.h"
#include "SignalSafe.h"

#include "platform/Application.h"

#include "platform/StandardError.h"

#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The socket pair a termination signal's handler writes the signal to and
// the loop reads it from; both -1 when there is none.
int signalSockets[2] = {-1, -1};
// The last termination signal, for the timer, when there is no socket pair.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// How often the timer looks for a termination signal without a socket pair:
// an ending a tenth of a second late is still prompt for a person or a
// service manager, and ten wake-ups a second of a loop that would otherwise
// wait (an absent card) cost nothing to speak of.
constexpr int kSignalCheckMs = 100;

// Context: any thread. Async-signal-safe: one write, or one lock-free store.
extern "C" void onTerminationSignal(int signo)
{
    const detail::KeptErrno kept;
    if (signalSockets[1] >= 0) {
        const char byte = static_cast<char>(signo);
        [[maybe_unused]] const ssize_t n = ::write(signalSockets[1], &byte, 1);
    } else {
        pendingSignal.store(signo);
    }
}

// Installs `handler` for signo, with interrupted calls restarted.
void installHandler(int signo, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(signo, &sa, nullptr);
}

// SIGTSTP's handler: the program is not suspended, and says why.
// Context: any thread. Async-signal-safe.
extern "C" void onStopSignal(int)
{
    const detail::KeptErrno kept;
    sayLine("wdgkeeper: not suspended: a suspended program stops petting the watchdog card, which then resets "
            "the machine; close the window to end the program.\n");
}

}  // namespace

// Context: Application's constructor, main thread, before the loop runs.
// Locking: none. Installs every handler of this file; the termination
// signals' only once what the loop reads them through exists.
void Application::installSystemHandlers()
{
    detail::watchProcessExits();
    ::signal(SIGPIPE, SIG_IGN);
    // A write from the background of a terminal set to tostop goes through
    // when SIGTTOU is ignored.
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGTTOU, SIG_IGN);
    installHandler(SIGTSTP, onStopSignal);

    const auto endInOrder = [this] {
        // Closing a window talks to the display, which may be gone already.
        stopOwnedForm();
        closeAllWindows();
    };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSockets) == 0) {
        auto* notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [endInOrder] {
            char buf[16];
            while (::read(signalSockets[0], buf, sizeof buf) > 0) {
            }
            endInOrder();
        });
    } else {
        // Without the pair a signal would kill the program and leave the card
        // running. A pipe would be the next descriptor, and runs out as the
        // pair does (EMFILE, ENFILE, ENOMEM); a Qt timer takes none, works
        // whatever the reason, and wakes a loop that waits.
        const int error = errno;
        signalSockets[0] = signalSockets[1] = -1;
        auto* check = new QTimer(this);
        check->setInterval(kSignalCheckMs);
        connect(check, &QTimer::timeout, this, [endInOrder] {
            if (pendingSignal.exchange(0) != 0)
                endInOrder();
        });
        check->start();
        const std::string line = std::string("wdgkeeper: no socket pair for termination signals (")
            + std::strerror(error) + "); they are checked every " + std::to_string(kSignalCheckMs) + " ms instead.\n";
        sayLine(line.c_str(), line.size());
    }
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        installHandler(signo, onTerminationSignal);
}

}  // namespace platform
