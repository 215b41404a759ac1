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

// Return: ticks per second; 0 when the counter cannot tell.
std::int64_t tickFrequency();
std::int64_t tickCount();
// How long the machine has slept since it booted, in ticks (Linux: the
// growth of CLOCK_BOOTTIME over CLOCK_MONOTONIC, which stands still while it
// sleeps; Windows: of the interrupt time over the unbiased interrupt time).
// Grows only across a sleep, however short. Return: the time asleep, off by
// at most kSleptErrorNs; empty when the machine is too busy to read it that
// well now; 0 where the system does not tell (a Windows without the precise
// interrupt-time counts).
std::optional<std::int64_t> sleptTicks();
inline constexpr std::int64_t kSleptErrorNs = 10'000;

// The kernel's count of the sleeps the machine entered and woke from since
// it booted. It finds the sleeps the clock cannot: a kernel that times a
// sleep by the real-time clock's whole seconds adds nothing for most sleeps
// shorter than a second. Linux: /sys/power/suspend_stats/success, held open.
class SleepCount {
public:
    SleepCount();
    ~SleepCount();
    SleepCount(const SleepCount&) = delete;
    SleepCount& operator=(const SleepCount&) = delete;

    // Return: the count; empty where the system does not tell (Windows, a
    // kernel without the count, a read that failed).
    std::optional<std::uint64_t> read() const;

private:
    int fd_ = -1;
};
LocalTime localTime();

}  // namespace platform
