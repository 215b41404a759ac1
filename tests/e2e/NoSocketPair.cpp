// Preloaded into the program, it stands in for a process out of descriptors
// at the one call where that matters: the first AF_UNIX stream socket pair
// made on the main thread (the termination signals', the only one the
// program makes there) fails with EMFILE. Every other call goes through.
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int socketpair(int domain, int type, int protocol, int fds[2]) noexcept
{
    static std::atomic<bool> failed{false};
    const int kind = type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (domain == AF_UNIX && kind == SOCK_STREAM && ::gettid() == ::getpid() && !failed.exchange(true)) {
        static const char line[] = "no-socketpair: the main thread's first socket pair failed with EMFILE\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
        errno = EMFILE;
        return -1;
    }
    using Call = int (*)(int, int, int, int*);
    static const Call next = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "socketpair"));
    return next(domain, type, protocol, fds);
}
