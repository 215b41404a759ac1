// Tick counter, its frequency and the local date and time. The program links
// the operating system's implementation; unit tests link a fake with the same
// functions.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Ticks per second; 0 when the counter cannot tell.
std::int64_t tickFrequency();
std::int64_t tickCount();
// How long the machine has slept since it booted, in ticks (Linux: the
// growth of CLOCK_BOOTTIME over CLOCK_MONOTONIC, which stands still while it
// sleeps; Windows: of the interrupt time over the unbiased interrupt time).
// Grows only across a sleep, however short; off by at most kSleptErrorNs, or
// nothing when the machine is too busy to read it that well now. 0 where the
// system does not tell (a Windows without the precise interrupt-time counts).
std::optional<std::int64_t> sleptTicks();
inline constexpr std::int64_t kSleptErrorNs = 10'000;
LocalTime localTime();

}  // namespace platform
