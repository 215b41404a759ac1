// The event loop's own cost: the real window on the simulated card, with
// the supervisor's pass replaced by a hook that only asks to be called
// again. Prints loop iterations per second.
#include "platform/Application.h"
#include "supervisor/MainUnit.h"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
struct NoOpPass {
    unsigned long long calls = 0;
    void onIdle(QObject*, bool& done)
    {
        ++calls;
        done = false;
    }
};
}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    platform::Application application(argc, argv);
    TMainForm MainForm(application);
    NoOpPass pass;
    application.OnIdle.set<&NoOpPass::onIdle>(&pass);
    std::chrono::steady_clock::time_point begin;
    unsigned long long before = 0;
    // Count from one second in, when the window is up and settled.
    QTimer::singleShot(1000, [&] {
        begin = std::chrono::steady_clock::now();
        before = pass.calls;
    });
    QTimer::singleShot(static_cast<int>(1000 + seconds * 1000), [&] { MainForm.close(); });
    const int rc = application.Run(MainForm);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("loop_iterations_per_s %.0f\n", static_cast<double>(pass.calls - before) / elapsed);
    return rc;
}
