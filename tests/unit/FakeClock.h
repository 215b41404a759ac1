// The clock the unit tests link instead of the system's: they set the
// counter, its frequency and the local time.
#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <string>

namespace fakeclock {

// Sets the frequency to 10,000,000, the count to 1,000 and the local time to
// 2024-03-07 09:05:01.
void reset();
void setFrequency(std::int64_t ticksPerSecond);
void setCount(std::int64_t count);
std::int64_t count();
void setLocalTime(const platform::LocalTime& t);
// The ticks the machine has slept since it booted (0 after reset).
void setSlept(std::int64_t ticks);
// The kernel counts one more sleep (0 after reset).
void countSleep();
// The next reading of the counter throws std::runtime_error(message).
void throwOnNextRead(const std::string& message);

}  // namespace fakeclock
