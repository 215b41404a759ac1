// The machine's sleep as Windows announces it: WM_POWERBROADCAST to every
// top-level window, PBT_APMSUSPEND before (the system waits about two seconds
// for the answer), PBT_APMRESUMEAUTOMATIC after every wake, and to the main
// window, registered for suspend and resume notification, the same. Windows
// waits for the message's handling by itself, so there is no lock to hold.
#include "platform/Power.h"

#include "platform/StandardError.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWidget>

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace platform {

struct PowerWatch::Impl : QAbstractNativeEventFilter {
    // Context: main thread. winId() makes the window's native handle now if
    // the window has not been shown yet; the main window keeps that handle
    // for its life. A refusal is said once on standard error.
    Impl(SleepListener& listener, QWidget& window)
        : listener_(listener)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        const auto hwnd = reinterpret_cast<HWND>(window.winId());
        registration_ = RegisterSuspendResumeNotification(hwnd, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (!registration_) {
            char line[200];
            const int n = std::snprintf(line, sizeof line,
                                        "wdgkeeper: the window is not registered for word of sleep and wake "
                                        "(RegisterSuspendResumeNotification error %lu); it hears of them only "
                                        "from the broadcast to every window.\n",
                                        static_cast<unsigned long>(GetLastError()));
            sayLine(line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
        }
    }
    // Context: main thread, before the window's handle goes.
    ~Impl() override
    {
        if (registration_)
            UnregisterSuspendResumeNotification(registration_);
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    // Each of the program's top-level windows gets the broadcast; the
    // listener takes a second sleep or wake for what it is, a repeat.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_POWERBROADCAST)
            return false;
        switch (msg->wParam) {
        case PBT_APMSUSPEND:
            listener_.MachineSleeping();
            break;
        // RESUMESUSPEND follows RESUMEAUTOMATIC when a user is there.
        case PBT_APMRESUMEAUTOMATIC:
        case PBT_APMRESUMESUSPEND:
            listener_.MachineWoke();
            break;
        default:
            break;
        }
        return false;
    }

    SleepListener& listener_;
    HPOWERNOTIFY registration_ = nullptr;
};

PowerWatch::PowerWatch(SleepListener& listener, QWidget& window)
    : impl_(std::make_unique<Impl>(listener, window))
{
}

PowerWatch::~PowerWatch() = default;

void PowerWatch::holdSleep() {}

void PowerWatch::releaseSleep() {}

std::int64_t PowerWatch::sleepDelayUs() const
{
    return kDefaultSleepDelayUs;
}

}  // namespace platform
