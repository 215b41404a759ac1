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
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::atomic<bool> inPass{false};
std::atomic<int> passes{0};
std::atomic<int> shutdowns{0};

class SlowPassForm : public QWidget {
public:
    explicit SlowPassForm(platform::Application& application)
        : application_(application)
    {
        application_.OnIdle.set<&SlowPassForm::pass>(this);
    }
    ~SlowPassForm() override { shutdown(this); }

    void pass(QObject*, bool& done)
    {
        done = false;
        inPass = true;
        ++passes;
        std::this_thread::sleep_for(100ms);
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
    }

private:
    platform::Application& application_;
};

void runUntilEndedFromAnotherThread()
{
    std::thread ender([] {
        // Well inside the second pass.
        while (passes < 2)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(30ms);
        std::exit(3);
    });
    ender.detach();
    app().Run<SlowPassForm, &SlowPassForm::shutdown>();
    std::_Exit(12);  // the loop returned: the ending never came
}

TEST(EndingDeathTest, ShutdownFromAnotherThreadWaitsForThePassUnderWay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runUntilEndedFromAnotherThread(), ::testing::ExitedWithCode(3),
                "the display went away; the watchdog card was stopped");
}

}  // namespace
