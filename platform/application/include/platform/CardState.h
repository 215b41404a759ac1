// What the watchdog card is, as its calls returned it. The main window owns
// the one copy and writes it on the main thread; the endings read it on any
// thread, a fatal signal's handler among them, so it is one lock-free word.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class CardState {
public:
    enum class Is : std::uint32_t {
        NotStarted,       // never started: no card, or its start-up failed
        Running,          // started; petted while polling lasts
        SleepStopFailed,  // running still: its stop for an announced sleep returned code()
        Asleep,           // stopped for the machine's sleep; armed again at the wake
        Disarmed,         // its set-up or start after a wake was refused: not running
        Stopped,          // the ending's stop returned 0
        StopFailed,       // the ending's stop returned code(): running still
    };
    struct Word {
        Is is;
        std::uint32_t code;
    };

    // Context: main thread.
    void set(Is is, std::uint32_t code = 0)
    {
        word_.store(std::uint64_t{static_cast<std::uint32_t>(is)} << 32 | code, std::memory_order_release);
    }
    // Context: any thread; async-signal-safe.
    Word load() const
    {
        const std::uint64_t w = word_.load(std::memory_order_acquire);
        return {static_cast<Is>(w >> 32), static_cast<std::uint32_t>(w)};
    }
    Is is() const { return load().is; }

private:
    std::atomic<std::uint64_t> word_{0};  // Is in the high half, the code in the low
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace platform
