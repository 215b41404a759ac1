#include "FakePower.h"

#include "platform/Power.h"

struct platform::PowerWatch::Impl {
    SleepListener& listener;
    bool held = false;
    int asks = 0;  // holdSleep calls
    std::int64_t delayUs = platform::PowerWatch::kDefaultSleepDelayUs;
};

namespace {
platform::PowerWatch::Impl* current = nullptr;
}  // namespace

namespace fakepower {

bool watching()
{
    return current != nullptr;
}
bool held()
{
    return current && current->held;
}
void sleep()
{
    if (current)
        current->listener.MachineSleeping();
}
void wake()
{
    if (current)
        current->listener.MachineWoke();
}
int asks()
{
    return current ? current->asks : 0;
}
void setSleepDelayUs(std::int64_t us)
{
    if (current)
        current->delayUs = us;
}

}  // namespace fakepower

namespace platform {

PowerWatch::PowerWatch(SleepListener& listener, QWidget&)
    : impl_(std::make_unique<Impl>(Impl{listener}))
{
    current = impl_.get();
}

PowerWatch::~PowerWatch()
{
    if (current == impl_.get())
        current = nullptr;
}

void PowerWatch::holdSleep()
{
    ++impl_->asks;
    impl_->held = true;
}

void PowerWatch::releaseSleep()
{
    impl_->held = false;
}

}  // namespace platform

namespace platform {
std::int64_t PowerWatch::sleepDelayUs() const
{
    return impl_->delayUs;
}
}  // namespace platform
