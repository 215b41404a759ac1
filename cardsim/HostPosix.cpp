#include "cardsim/Host.h"
#include "cardsim/TimerLoop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wdgsim::host {

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void sleepMs(double ms)
{
    if (ms <= 0)
        return;
    const auto ns = static_cast<std::int64_t>(ms * 1e6);
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int processId()
{
    return static_cast<int>(getpid());
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string defaultLockPath()
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir && *dir)
        return std::string(dir) + "/wdgsim-card0.lock";
    return "/tmp/wdgsim-card0-" + std::to_string(getuid()) + ".lock";
}

bool Journal::open(const char* path, std::string* why)
{
    close();
    // Without waiting: a FIFO nobody reads would hold the open for good (it
    // fails with ENXIO instead). Once open, lines are written whole as before.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        *why = std::string("cannot open the journal ") + path + ": " + std::strerror(errno);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
    return true;
}

void Journal::close()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

void Journal::write(const char* data, std::size_t size)
{
    if (handle_ >= 0) {
        [[maybe_unused]] const ssize_t w = ::write(static_cast<int>(handle_), data, size);
    }
}

Claim::Outcome Claim::take(const std::string& path, std::string* why)
{
    if (held())
        return Outcome::Taken;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "cannot open the card's lock " + path + ": " + std::strerror(errno);
        return Outcome::Unusable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            *why = "the card is held by another program (lock " + path + ")";
            return Outcome::HeldElsewhere;
        }
        *why = "cannot lock the card's lock " + path + ": " + std::strerror(error);
        return Outcome::Unusable;
    }
    handle_ = fd;
    return Outcome::Taken;
}

void Claim::release()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

// The timer runs in a helper process that stands for the card's hardware, so
// that it notices an expiry also after the program that started it has died;
// it ends once the program has gone and the expiry is recorded.
// Its state lives in a shared mapping.
struct CardTimer::State {
    TimerState* shared = nullptr;
    pid_t helper = -1;
};

namespace {

// The helper's side: a child of a possibly multi-threaded program, so only
// async-signal-safe calls.
class HelperSide final : public TimerSide {
public:
    HelperSide(int journalFd, pid_t owner)
        : journalFd_(journalFd)
        , owner_(owner)
    {
    }
    bool ownerGone() const override { return getppid() != owner_; }
    void write(const char* line, std::size_t size) override
    {
        if (journalFd_ >= 0) {
            [[maybe_unused]] const ssize_t w = ::write(journalFd_, line, size);
        }
    }

private:
    int journalFd_;
    pid_t owner_;
};

}  // namespace

CardTimer::CardTimer()
    : state_(new State)
{
}

CardTimer::~CardTimer()
{
    // A helper timing a card left running keeps its own mapping.
    if (state_->shared)
        ::munmap(state_->shared, sizeof(TimerState));
    delete state_;
}

void CardTimer::start(std::int64_t timeoutNs, const Journal& journal)
{
    if (running())
        return;
    if (!state_->shared) {
        void* m = ::mmap(nullptr, sizeof(TimerState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        state_->shared = new (m) TimerState;
    }
    TimerState* s = state_->shared;
    s->arm(timeoutNs, nowNs());
    const pid_t owner = getpid();
    const int journalFd = static_cast<int>(journal.handle());
    const pid_t child = fork();
    if (child == 0) {
        // The card's hardware outlives whatever ends the program: a session
        // of its own, so that a signal to the program's process group or a
        // closing terminal's hangup does not reach it. It opens no terminal,
        // so it never gets a controlling one and needs no second fork.
        ::setsid();
        // Keep only the journal: an inherited X connection or card lock
        // would outlive the program.
        int fd = -1;
        if (journalFd >= 0)
            fd = journalFd == 3 ? 3 : ::dup2(journalFd, 3);
        ::close_range(fd >= 0 ? 4 : 3, ~0U, 0);
        const int devnull = ::open("/dev/null", O_RDWR);
        for (int std = 0; std < 3; ++std)
            ::dup2(devnull, std);
        HelperSide side(fd, owner);
        runTimer(*s, side);
        _exit(0);
    }
    if (child < 0) {
        // No helper, no timer: the card must not pass for a started one.
        s->stop();
        return;
    }
    state_->helper = child;
}

void CardTimer::pet(std::int64_t atNs)
{
    if (state_->shared)
        state_->shared->pet(atNs);
}

bool CardTimer::expired() const
{
    return state_->shared && state_->shared->expired.load();
}

bool CardTimer::running() const
{
    return state_->shared && state_->shared->running.load();
}

void CardTimer::stop()
{
    if (state_->shared)
        state_->shared->stop();
    if (state_->helper > 0)
        ::waitpid(state_->helper, nullptr, 0);
    state_->helper = -1;
}

void fault()
{
    std::raise(SIGSEGV);
    std::abort();
}

}  // namespace wdgsim::host
