// Preloaded into the program, it stands in for a crash reporter: on a fault it
// says so and ends the process with _exit, as such handlers do.
#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace {

extern "C" void onFault(int)
{
    static const char line[] = "crash handler: fault caught, ending with status 70\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(70);
}

__attribute__((constructor)) void install()
{
    struct sigaction sa {};
    sa.sa_handler = onFault;
    sigemptyset(&sa.sa_mask);
    for (const int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(signo, &sa, nullptr);
}

}  // namespace
