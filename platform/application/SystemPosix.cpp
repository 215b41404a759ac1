// How the program ends on POSIX systems other than by the window's close:
// termination signals, job control, the loss of the display (Qt ends the
// process with exit or _exit from inside its code), a crash handler's
// _exit, and no display at start. The rule and every case are in
// docs/endings.md.
#include "platform/Application.h"

#include "platform/StandardError.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
int signalPipe[2] = {-1, -1};

// The process whose endings are watched; a forked child ends as it would.
std::atomic<pid_t> watchedPid{0};
using ExitFunction = void (*)(int);
// The C library's (or a sanitizer's) exit and _exit, looked up before any
// fork, so a child need not call the dynamic loader.
std::atomic<ExitFunction> nextExit{nullptr};
std::atomic<ExitFunction> nextUnderscoreExit{nullptr};

ExitFunction next(std::atomic<ExitFunction>& slot, const char* name)
{
    ExitFunction f = slot.load();
    if (!f) {
        f = reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, name));
        slot.store(f);
    }
    return f;
}

extern "C" void onTerminationSignal(int signo)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// The signals whose handler is a crash's, whoever installed it.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

// The fatal signal whose handler the calling thread is in, or 0. The kernel
// blocks a signal in the thread's mask while its handler runs, whichever
// handler it is and whenever it was installed; the threads that end the
// process on an orderly ending (the main thread, Qt's) block none of these.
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

void endingWithoutLoop()
{
    const pid_t pid = watchedPid.load();
    if (pid == 0 || pid != ::getpid())
        return;
    // A crash: the card is left running, as the machine's reset is what a
    // card is for when its program dies.
    if (const int signo = fatalSignalBeingHandled())
        Application::endingInFatalSignal(signo);
    else
        Application::endingWithoutLoop();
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

// What Qt says goes to standard error the program's way, so that it never
// waits for the stream; while the window system starts it is held back
// until it has.
struct HeldMessage {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};
std::mutex startLock;
bool starting = false;
std::vector<HeldMessage> held;
// A handler someone installed before the program's, or none (Qt's own).
QtMessageHandler previousHandler = nullptr;

void passOn(const HeldMessage& m)
{
    const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                     m.function.empty() ? nullptr : m.function.c_str(),
                                     m.category.empty() ? nullptr : m.category.c_str());
    if (previousHandler) {
        previousHandler(m.type, context, m.text);
        return;
    }
    const QByteArray line = qFormatLogMessage(m.type, context, m.text).toUtf8() + '\n';
    sayLine(line.constData(), static_cast<std::size_t>(line.size()));
}

void onStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::unique_lock lock(startLock);
    if (!starting) {
        lock.unlock();
        passOn({type, context.file ? context.file : "", context.function ? context.function : "",
                context.category ? context.category : "", context.line, text});
        return;
    }
    if (type == QtFatalMsg) {
        // The only fatal message before the window system is up is that it
        // could not start, and what precedes it names the plugin's attempts,
        // not the user's remedy. The card has not been touched yet.
        sayLine("wdgkeeper: no display could be opened (is DISPLAY or WAYLAND_DISPLAY set to a running "
                "display server?); the card was not touched.\n");
        ::_exit(1);
    }
    held.push_back({type, context.file ? context.file : "", context.function ? context.function : "",
                    context.category ? context.category : "", context.line, text});
}
}  // namespace

namespace detail {

PlatformStartWatch::PlatformStartWatch()
{
    std::lock_guard lock(startLock);
    starting = true;
    // Qt gives its own handler back for none installed: asked with none in
    // place, it tells which that is.
    const QtMessageHandler installed = qInstallMessageHandler(nullptr);
    const QtMessageHandler qtOwn = qInstallMessageHandler(onStartMessage);
    previousHandler = installed == qtOwn ? nullptr : installed;
}

void PlatformStartWatch::started()
{
    std::vector<HeldMessage> messages;
    {
        std::lock_guard lock(startLock);
        starting = false;
        messages.swap(held);
    }
    // The handler stays: what Qt says later goes the same way.
    for (const auto& m : messages)
        passOn(m);
}

}  // namespace detail

void Application::installSystemHandlers()
{
    next(nextExit, "exit");
    next(nextUnderscoreExit, "_exit");
    watchedPid.store(::getpid());
    ::signal(SIGPIPE, SIG_IGN);
    // Job control must not suspend the program: a suspended program is a
    // hang nobody meant. A write from the background of a terminal set to
    // tostop goes through when SIGTTOU is ignored.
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

// The program's exit and _exit come before the C library's for every library
// the program loads (the link exports them), Qt's platform plugins among
// them; main's own return does not come here.
// Context: any thread, a signal's handler too. In the watched process: from a
// fatal signal's handler, leaves the card running and takes no lock;
// otherwise Application::endingWithoutLoop (takes the ending lock and keeps
// it). In a forked child, and on re-entry, they only hand over.
extern "C" [[noreturn]] void exit(int status) noexcept
{
    platform::endingWithoutLoop();
    if (const auto f = platform::next(platform::nextExit, "exit"))
        f(status);
    std::quick_exit(status);
}

// Context and locking: as exit above.
extern "C" [[noreturn]] void _exit(int status)
{
    platform::endingWithoutLoop();
    if (const auto f = platform::nextUnderscoreExit.load())
        f(status);
    for (;;)
        ::syscall(SYS_exit_group, status);
}
