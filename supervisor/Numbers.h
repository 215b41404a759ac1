// Number forms and tick arithmetic of the supervisor.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace numbers {

// Shortest general form, at most 15 significant digits, the locale's decimal
// separator and no group separators.
QString general(double value, const QLocale& locale);

// Upper-case hexadecimal, zero-padded to at least minDigits.
QString hex(std::uint32_t value, int minDigits);

// Half a timeout in ticks, rounded to nearest with halves to even; nothing
// when that is not a usable interval of at least one tick in 63 bits.
std::optional<std::int64_t> petInterval(double timeoutMs, std::int64_t frequency);

// Tick counts wrap; the difference of two is taken modulo 2^64 and read as signed.
inline std::int64_t ticksBetween(std::int64_t later, std::int64_t earlier)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier));
}
inline std::int64_t ticksAfter(std::int64_t count, std::int64_t ticks)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(ticks));
}

// Whole seconds of a tick duration, halves to even.
std::int64_t wholeSeconds(std::int64_t ticks, std::int64_t frequency);

}  // namespace numbers
