// The machine's sleep as Windows announces it: WM_POWERBROADCAST to every
// top-level window, PBT_APMSUSPEND before (the system waits about two seconds
// for the answer), PBT_APMRESUMEAUTOMATIC after every wake. Windows waits for
// the message's handling by itself, so there is no lock to hold.
#include "platform/Power.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

namespace platform {

struct PowerWatch::Impl : QAbstractNativeEventFilter {
    explicit Impl(SleepListener& listener)
        : listener_(listener)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Impl() override
    {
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
};

PowerWatch::PowerWatch(SleepListener& listener)
    : impl_(std::make_unique<Impl>(listener))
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
