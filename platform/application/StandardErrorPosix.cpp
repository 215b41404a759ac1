#include "platform/StandardError.h"

#include "SignalSafe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// How a line reaches standard error without waiting, chosen once for what
// descriptor 2 is. Its flags are never changed: O_NONBLOCK on a descriptor
// shared with the shell would make the shell's own reads of the terminal fail.
enum class Route {
    Unprepared,
    Preparing,
    // A socket (a journal stream): send with MSG_DONTWAIT, per call.
    Socket,
    // A pipe, FIFO or terminal, opened again as a description of our own
    // with O_NONBLOCK.
    OwnDescriptor,
    // A regular file or a device such as /dev/null or /dev/full: a write
    // never waits on a reader there, and the file's offset stays shared.
    Direct,
    // A pipe or terminal that could not be opened again (no /proc, no
    // reader left): written only when poll says it has room. Another writer
    // may fill it between the two, so this is the last resort.
    Polled,
};

std::atomic<Route> route{Route::Unprepared};
// The description of our own for Route::OwnDescriptor, or -1.
std::atomic<int> ownFd{-1};
// The lines dropped since the last one that went through.
std::atomic<unsigned long> dropped{0};
// The last line was cut by a full stream: the next one starts on a line of
// its own.
std::atomic<bool> cut{false};

static_assert(std::atomic<Route>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free
              && std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Chooses the route for what descriptor 2 is, and opens the description of
// our own for a pipe or terminal. Return: the route; Direct also when
// descriptor 2 cannot be told (fstat fails).
Route prepare()
{
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0)
        return Route::Direct;
    if (S_ISSOCK(st.st_mode))
        return Route::Socket;
    termios t{};
    if (!S_ISFIFO(st.st_mode) && ::tcgetattr(STDERR_FILENO, &t) != 0)
        return Route::Direct;
    const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat own {};
    if (fd >= 0 && ::fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) {
        ownFd.store(fd);
        return Route::OwnDescriptor;
    }
    if (fd >= 0)
        ::close(fd);
    return Route::Polled;
}

// The route, chosen by the first caller; one that comes while another
// thread (or a handler it interrupted) is still choosing polls meanwhile.
Route current()
{
    Route r = Route::Unprepared;
    if (route.compare_exchange_strong(r, Route::Preparing)) {
        r = prepare();
        route.store(r);
    }
    return r == Route::Preparing ? Route::Polled : r;
}

// One attempt at the whole of iov. Return: the bytes written, or -1 with
// errno (EAGAIN when the stream has no room, or no route is chosen yet).
ssize_t writeOnce(Route r, iovec* iov, int count)
{
    switch (r) {
    case Route::Socket: {
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<decltype(m.msg_iovlen)>(count);
        return ::sendmsg(STDERR_FILENO, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    case Route::OwnDescriptor:
        return ::writev(ownFd.load(), iov, count);
    case Route::Polled: {
        pollfd p{STDERR_FILENO, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
            errno = EAGAIN;
            return -1;
        }
        return ::writev(STDERR_FILENO, iov, count);
    }
    case Route::Direct:
        return ::writev(STDERR_FILENO, iov, count);
    case Route::Unprepared:
    case Route::Preparing:
        break;
    }
    errno = EAGAIN;
    return -1;
}

// writeOnce with SIGPIPE held off for the call: a reader that has gone makes
// the write fail with EPIPE, and the signal that came of it is taken back.
ssize_t writeWithoutSigpipe(Route r, iovec* iov, int count)
{
    if (r == Route::Socket)
        return writeOnce(r, iov, count);
    sigset_t pipeOnly, old, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigemptyset(&pending);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    ::sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = detail::retryInterrupted([&] { return writeOnce(r, iov, count); });
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        const timespec now{0, 0};
        ::sigtimedwait(&pipeOnly, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

}  // namespace

void openStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: the one just found closed, as those below it are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void sayLine(const char* line, std::size_t size)
{
    const Route r = current();
    // The lines dropped before this one: said first, in the same write.
    const unsigned long before = dropped.exchange(0);
    const bool afterCut = cut.exchange(false);
    detail::LineBuffer note;
    if (before > 0 || afterCut)
        note << (afterCut ? "\n" : "") << "wdgkeeper: " << before
             << (before == 1 ? " line was dropped" : " lines were dropped")
             << ": standard error could not take them.\n";
    iovec iov[2] = {{const_cast<char*>(note.data()), note.size()}, {const_cast<char*>(line), size}};
    int first = note.size() > 0 ? 0 : 1;
    std::size_t left = note.size() + size;
    bool wroteSome = false;
    while (left > 0) {
        const ssize_t n = writeWithoutSigpipe(r, iov + first, 2 - first);
        if (n <= 0)
            break;
        wroteSome = true;
        left -= static_cast<std::size_t>(n);
        // Past what went through: a long line may go in parts.
        for (std::size_t done = static_cast<std::size_t>(n); done > 0 && first < 2;) {
            const std::size_t step = done < iov[first].iov_len ? done : iov[first].iov_len;
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + step;
            iov[first].iov_len -= step;
            done -= step;
            if (iov[first].iov_len == 0)
                ++first;
        }
    }
    if (left == 0)
        return;
    // Not (wholly) written: this line joins the count, and so do the ones
    // the note was to tell of when the note did not go through whole.
    const bool noteWritten = note.size() > 0 && first >= 1;
    dropped.fetch_add(1 + (noteWritten ? 0 : before));
    // The stream is left in mid-line when part of this write went through,
    // and still is when the note that was to end the last cut did not.
    if (wroteSome)
        cut.store(true);
    else if (afterCut)
        cut.store(true);
}

void sayLine(const char* line)
{
    sayLine(line, std::strlen(line));
}

}  // namespace platform
