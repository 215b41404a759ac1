#include "FakeClock.h"

#include <optional>
#include <stdexcept>

namespace {
std::int64_t frequency;
std::int64_t counter;
std::int64_t slept;
platform::LocalTime local;
std::optional<std::string> pendingThrow;
}  // namespace

namespace fakeclock {

void reset()
{
    frequency = 10'000'000;
    counter = 1'000;
    slept = 0;
    local = {2024, 3, 7, 9, 5, 1};
    pendingThrow.reset();
}
void setFrequency(std::int64_t ticksPerSecond)
{
    frequency = ticksPerSecond;
}
void setCount(std::int64_t c)
{
    counter = c;
}
std::int64_t count()
{
    return counter;
}
void setLocalTime(const platform::LocalTime& t)
{
    local = t;
}
void setSlept(std::int64_t ticks)
{
    slept = ticks;
}
void throwOnNextRead(const std::string& message)
{
    pendingThrow = message;
}

}  // namespace fakeclock

namespace platform {

std::int64_t tickFrequency()
{
    return frequency;
}

std::int64_t tickCount()
{
    if (pendingThrow) {
        const std::string message = *pendingThrow;
        pendingThrow.reset();
        throw std::runtime_error(message);
    }
    return counter;
}

std::optional<std::int64_t> sleptTicks()
{
    return slept;
}

LocalTime localTime()
{
    return local;
}

}  // namespace platform
