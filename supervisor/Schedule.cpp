#include "supervisor/Schedule.h"

#include <cmath>

namespace schedule {

std::optional<std::int64_t> petInterval(double timeoutMs, std::int64_t frequency)
{
    if (frequency <= 0 || !std::isfinite(timeoutMs) || timeoutMs <= 0)
        return std::nullopt;
    const long double ticks = static_cast<long double>(timeoutMs) / 1000 * frequency / 2;
    // 2^63 and above does not fit; the bound is exact in long double.
    if (!(ticks < 0x1p63L))
        return std::nullopt;
    const std::int64_t rounded = std::llrint(ticks);
    if (rounded < 1)
        return std::nullopt;
    return rounded;
}

std::int64_t wholeSeconds(std::int64_t ticks, std::int64_t frequency)
{
    return std::llrint(static_cast<long double>(ticks) / frequency);
}

}  // namespace schedule
