// The sleep watch the unit tests link instead of the system's: they announce
// the machine's sleep and wake, and see whether the lock is held.
#pragma once

#include <cstdint>

namespace fakepower {

// Whether a watch exists, and whether it holds the sleep lock.
bool watching();
bool held();
// Announce to the latest watch's listener, as the system does.
void sleep();
void wake();
// How often the lock was asked for.
int asks();
// What the system lets a holder delay a sleep by.
void setSleepDelayUs(std::int64_t us);

}  // namespace fakepower
