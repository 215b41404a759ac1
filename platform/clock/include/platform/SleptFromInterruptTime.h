// Windows' time asleep from its two interrupt-time counts, the one that goes
// on through a sleep and the one that does not (both in 100 ns units), put
// in ticks of the counter: the arithmetic of ClockWindows.cpp's sleptTicks,
// apart from the system so that tests can feed it readings.
#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <optional>

namespace platform::interrupttime {

inline constexpr std::int64_t kUnitsPerSecond = 10'000'000;
inline constexpr std::int64_t kErrorUnits = kSleptErrorNs / 100;
inline constexpr int kTries = 8;

// Context: any thread. The count without the sleep read between two reads of
// the one with it, as ClockPosix.cpp reads its clocks: taken only when those
// two are at most 2 * kErrorUnits apart, so that the result is off by
// kSleptErrorNs at most; a thread preempted in between tries again, kTries
// times in all. Return: the time asleep in ticks of `frequency`; empty when
// no try was that close, or `frequency` is not positive.
template <class Biased, class Unbiased>
std::optional<std::int64_t> sleptTicks(Biased biased, Unbiased unbiased, std::int64_t frequency)
{
    if (frequency <= 0)
        return std::nullopt;
    for (int i = 0; i < kTries; ++i) {
        const std::uint64_t before = biased();
        const std::uint64_t without = unbiased();
        const std::uint64_t after = biased();
        if (after < before || after - before > 2 * kErrorUnits)
            continue;
        const std::uint64_t with = before + (after - before) / 2;
        const std::int64_t units = with >= without ? static_cast<std::int64_t>(with - without) : 0;
        // In two steps, so that neither product outgrows 64 bits.
        return units / kUnitsPerSecond * frequency + units % kUnitsPerSecond * frequency / kUnitsPerSecond;
    }
    return std::nullopt;
}

}  // namespace platform::interrupttime
