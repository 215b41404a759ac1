#include "FakePower.h"

#include "platform/Power.h"

struct platform::PowerWatch::Impl {
    SleepListener& listener;
    bool held = false;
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

}  // namespace fakepower

namespace platform {

PowerWatch::PowerWatch(SleepListener& listener)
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
    impl_->held = true;
}

void PowerWatch::releaseSleep()
{
    impl_->held = false;
}

}  // namespace platform
