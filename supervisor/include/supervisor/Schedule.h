// The pet schedule's arithmetic on tick counts, apart from anything shown:
// the benchmark and the tests use it as the program does.
#pragma once

#include <cstdint>
#include <optional>

namespace schedule {

// The timeout the program asks of the card; the card may put another in force.
inline constexpr double kRequestedTimeoutMs = 8000.0;

// The pet interval for a timeout. Return: half the timeout in ticks, rounded
// to nearest with halves to even; empty when that is not a usable interval
// of at least one tick in 63 bits.
std::optional<std::int64_t> petInterval(double timeoutMs, std::int64_t frequency);

// Tick counts wrap; the difference of two is taken modulo 2^64 and read as signed.
inline std::int64_t ticksBetween(std::int64_t later, std::int64_t earlier)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier));
}
// The count `ticks` after `count`, wrapping as the counter does.
inline std::int64_t ticksAfter(std::int64_t count, std::int64_t ticks)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(ticks));
}

// Whole seconds of a tick duration, halves to even.
std::int64_t wholeSeconds(std::int64_t ticks, std::int64_t frequency);

}  // namespace schedule
