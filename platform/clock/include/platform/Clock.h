// Tick counter, its frequency and the local date and time. The program links
// the operating system's implementation; unit tests link a fake with the same
// functions.
#pragma once

#include <cstdint>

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
LocalTime localTime();

}  // namespace platform
