// Job control never suspends the program: it runs in the background of a
// terminal set to tostop, as a shell's background job does, and takes the
// terminal's stop signals there.

#include "Harness.h"
#include "xwindows/XWindows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace e2e;

// A terminal whose session leader stands in for the shell, in the
// foreground; the program is its background job. The job's group is not
// orphaned (its parent is in the session), so the terminal's stop signals
// apply to it.
class BackgroundJob {
public:
    BackgroundJob(const ProgramOptions& o)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        const std::string slave = ::ptsname(master_);
        std::vector<std::string> env = programEnvironment(o);
        std::vector<char*> envPointers = envp(env);
        const std::string program = programPath();
        int pidPipe[2];
        if (::pipe(pidPipe) != 0)
            return;

        leader_ = ::fork();
        if (leader_ == 0) {
            ::close(pidPipe[0]);
            ::setsid();
            const int tty = ::open(slave.c_str(), O_RDWR);  // the session's controlling terminal
            termios t{};
            ::tcgetattr(tty, &t);
            t.c_lflag |= TOSTOP;
            ::tcsetattr(tty, TCSANOW, &t);
            const pid_t job = ::fork();
            if (job == 0) {
                ::setpgid(0, 0);
                for (int fd = 0; fd < 3; ++fd)
                    ::dup2(tty, fd);
                ::execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), envPointers.data());
                ::_exit(127);
            }
            ::setpgid(job, job);
            [[maybe_unused]] const ssize_t n = ::write(pidPipe[1], &job, sizeof job);
            int status = 0;
            ::waitpid(job, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        ::close(pidPipe[1]);
        if (::read(pidPipe[0], &job_, sizeof job_) != sizeof job_)
            job_ = -1;
        ::close(pidPipe[0]);
        // The terminal's output is read all along, so that no write waits on it.
        reader_ = std::thread([this] {
            char buf[512];
            ssize_t n;
            while ((n = ::read(master_, buf, sizeof buf)) > 0) {
                std::lock_guard lock(outputLock_);
                output_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    ~BackgroundJob()
    {
        if (job_ > 0)
            ::kill(job_, SIGKILL);
        endChild(leader_);
        if (master_ >= 0)
            ::close(master_);
        if (reader_.joinable())
            reader_.join();
    }
    pid_t job() const { return job_; }
    std::optional<int> waitExit(int timeoutMs)
    {
        auto r = waitPid(leader_, timeoutMs);
        if (r)
            job_ = leader_ = -1;
        return r;
    }
    std::string output()
    {
        std::lock_guard lock(outputLock_);
        return output_;
    }
    // The state letter of /proc/PID/stat: R, S, T (stopped), ...
    char state() const
    {
        std::ifstream in("/proc/" + std::to_string(job_) + "/stat");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto paren = all.rfind(')');
        return paren == std::string::npos || paren + 2 >= all.size() ? '?' : all[paren + 2];
    }

private:
    int master_ = -1;
    pid_t leader_ = -1;
    pid_t job_ = -1;
    std::thread reader_;
    std::mutex outputLock_;
    std::string output_;
};

struct StopSignalCase {
    int signo;
    const char* name;
};

void PrintTo(const StopSignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class JobControlTest : public ::testing::TestWithParam<StopSignalCase> {};

// Pets every 0.5 s: a suspended program would let the card expire 1 s after
// its last pet.
TEST_P(JobControlTest, StopSignalLeavesThePetsGoing)
{
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    TempDir dir;
    const std::string runtime = dir.file("runtime");
    ::mkdir(runtime.c_str(), 0700);
    const std::string journal = dir.file("journal");
    BackgroundJob job(ProgramOptions{"timeout=1000", journal, dir.file("card.lock"), runtime, x.display()});
    ASSERT_GT(job.job(), 0);
    const auto w = xwin::waitForWindow(x.display(), "MainForm", 20000);
    ASSERT_NE(w, 0u) << job.output();
    const auto pets = [&] { return only(readJournal(journal), "WDGPet").size(); };
    ASSERT_TRUE(waitForEntry(journal, "WDGPet", 10000));

    ::kill(job.job(), GetParam().signo);
    const std::size_t before = pets();
    // Four more pets: two seconds of a program that went on.
    for (int waited = 0; pets() < before + 4 && waited < 20000; waited += 20)
        sleepMs(20);
    EXPECT_GE(pets(), before + 4) << "the program stopped petting; state " << job.state();
    EXPECT_NE(job.state(), 'T') << "the program is suspended";
    if (GetParam().signo == SIGTSTP) {
        // Written from the background of a tostop terminal: the write went through.
        for (int waited = 0; job.output().find("not suspended") == std::string::npos && waited < 5000; waited += 20)
            sleepMs(20);
        EXPECT_NE(job.output().find("wdgkeeper: not suspended"), std::string::npos) << job.output();
    }

    ASSERT_TRUE(xwin::requestClose(x.display(), w));
    EXPECT_EQ(job.waitExit(20000), 0) << job.output();
    const auto j = readJournal(journal);
    EXPECT_TRUE(only(j, "expired").empty());
    EXPECT_EQ(callNames(j).back(), "WDGStop");
}

INSTANTIATE_TEST_SUITE_P(Signals, JobControlTest,
                         ::testing::Values(StopSignalCase{SIGTSTP, "SIGTSTP"}, StopSignalCase{SIGTTIN, "SIGTTIN"},
                                           StopSignalCase{SIGTTOU, "SIGTTOU"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
