#include "platform/Clock.h"

#include <ctime>

namespace platform {

std::int64_t tickFrequency()
{
    return 1'000'000'000;
}

namespace {
std::int64_t nanoseconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

std::int64_t tickCount()
{
    return nanoseconds(CLOCK_MONOTONIC);
}

std::optional<std::int64_t> sleptTicks()
{
#if defined(CLOCK_BOOTTIME)
    // CLOCK_BOOTTIME is CLOCK_MONOTONIC plus the time spent suspended. Read
    // between two readings of CLOCK_MONOTONIC, it is off by at most half
    // their distance; a thread preempted in between tries again.
    constexpr int kTries = 8;
    for (int i = 0; i < kTries; ++i) {
        const std::int64_t before = nanoseconds(CLOCK_MONOTONIC);
        const std::int64_t boot = nanoseconds(CLOCK_BOOTTIME);
        const std::int64_t after = nanoseconds(CLOCK_MONOTONIC);
        if (after - before <= 2 * kSleptErrorNs)
            return boot - (before + (after - before) / 2);
    }
    return std::nullopt;
#else
    return 0;
#endif
}

LocalTime localTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace platform
