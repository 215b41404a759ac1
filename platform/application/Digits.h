// Decimal digits for the lines written where nothing may be allocated or
// locked: a signal's handler, an ending. Async-signal-safe.
#pragma once

namespace platform::detail {

// Writes the decimal digits of v just before `end`; returns where they start.
// The buffer must hold 20 characters before `end`.
inline char* decimalDigits(unsigned long long v, char* end)
{
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

}  // namespace platform::detail
