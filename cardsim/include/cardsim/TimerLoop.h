// The card timer's state and loop, the same on every host; the host gives
// it a place to run (a helper process, a thread) and a way to the journal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace wdgsim::host {

// Shared with the loop, across processes where the host forks one: so the
// atomics must work without a lock.
struct TimerState {
    std::atomic<std::int64_t> lastPet{0};
    std::atomic<std::int64_t> timeoutNs{0};
    std::atomic<int> running{0};
    std::atomic<int> expired{0};

    // Before the loop starts: it runs from now until stop().
    void arm(std::int64_t timeout, std::int64_t now)
    {
        timeoutNs.store(timeout);
        lastPet.store(now);
        expired.store(0);
        running.store(1);
    }
    // Moves the deadline on and clears a noticed expiry; nothing once stopped.
    void pet(std::int64_t atNs)
    {
        if (!running.load())
            return;
        lastPet.store(atNs);
        expired.store(0);
    }
    void stop() { running.store(0); }
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// What the loop needs of its host. The POSIX host calls it in a child forked
// from a multi-threaded program, so neither may allocate or take a lock.
class TimerSide {
public:
    // True once the program that started the card has gone.
    virtual bool ownerGone() const = 0;
    // Appends one whole journal line.
    virtual void write(const char* line, std::size_t size) = 0;

protected:
    ~TimerSide() = default;
};

// Notices each expiry once, as one journal line, until the state is stopped,
// or right after an expiry once the owner has gone (nobody is left to pet
// the card), or as soon as the owner has gone from a card that never
// expires. Allocates nothing and formats without the C library.
void runTimer(TimerState& state, TimerSide& side);

}  // namespace wdgsim::host
