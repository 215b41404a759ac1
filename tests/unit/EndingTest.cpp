// The process ended from a thread other than the window's, as Qt's Wayland
// plugin ends it from its frame-event thread when the display goes: the
// window's shutdown waits for the pass under way, which stands for a card
// call, and runs once.

#include "Support.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::atomic<bool> inPass{false};
std::atomic<int> passes{0};
std::atomic<int> shutdowns{0};
std::atomic<pid_t> ender{0};  // the ending thread, once it calls exit

// The thread waits: once the ending thread has called exit, the only place
// it waits is the ending's lock.
bool sleeping(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

class SlowPassForm : public QWidget {
public:
    explicit SlowPassForm(platform::Application& application)
        : application_(application)
    {
        application_.OnIdle.set<&SlowPassForm::pass>(this);
        card_.set(platform::CardState::Is::Running);
    }
    ~SlowPassForm() override { shutdown(this); }

    // The second pass stands for a card call under way when the process is
    // ended: it lasts until the ending thread waits for it, however long
    // that takes on a loaded machine.
    void pass(QObject*, bool& done)
    {
        done = false;
        inPass = true;
        if (++passes == 2) {
            while (ender == 0 || !sleeping(ender))
                std::this_thread::sleep_for(1ms);
        }
        inPass = false;
    }

    void shutdown(QObject*)
    {
        application_.OnIdle.clear();
        // Exit codes the parent tells apart: run during a pass, run twice.
        if (inPass)
            ::_exit(10);
        if (++shutdowns != 1)
            ::_exit(11);
        card_.set(platform::CardState::Is::Stopped);
    }
    const platform::CardState& card() const { return card_; }

private:
    platform::Application& application_;
    platform::CardState card_;
};

void runUntilEndedFromAnotherThread()
{
    std::thread ending([] {
        while (passes < 2)
            std::this_thread::sleep_for(1ms);
        ender = static_cast<pid_t>(::syscall(SYS_gettid));
        std::exit(3);
    });
    ending.detach();
    app().Run<SlowPassForm, &SlowPassForm::shutdown, &SlowPassForm::card, &TMainForm::CardWords>();
    std::_Exit(12);  // the loop returned: the ending never came
}

TEST(EndingDeathTest, ShutdownFromAnotherThreadWaitsForThePassUnderWay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runUntilEndedFromAnotherThread(), ::testing::ExitedWithCode(3),
                "the display went away; the watchdog card was stopped");
}

}  // namespace
