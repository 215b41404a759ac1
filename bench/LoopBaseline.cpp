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
NoOpPass pass;
double seconds = 10.0;

// The program's window, its pass replaced once it is made; it closes itself
// `seconds` after the first second.
class BaselineForm : public TMainForm {
public:
    explicit BaselineForm(platform::Application& application)
        : TMainForm(application)
    {
        application.OnIdle.set<&NoOpPass::onIdle>(&pass);
        QTimer::singleShot(static_cast<int>(1000 + seconds * 1000), this, &QWidget::close);
    }
};
}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        seconds = std::atof(argv[1]);
    platform::Application application(argc, argv);
    std::chrono::steady_clock::time_point begin;
    unsigned long long before = 0;
    // Count from one second in, when the window is up and settled.
    QTimer::singleShot(1000, [&] {
        begin = std::chrono::steady_clock::now();
        before = pass.calls;
    });
    const int rc = application.Run<BaselineForm, &TMainForm::FormDestroy, &TMainForm::CardNow, &TMainForm::CardWords>();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("loop_iterations_per_s %.0f\n", static_cast<double>(pass.calls - before) / elapsed);
    return rc;
}
