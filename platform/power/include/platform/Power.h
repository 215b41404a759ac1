// The machine's sleep, as the system announces it: on Linux systemd-logind's
// PrepareForSleep, under a delay lock the keeper of the card holds while the
// card is armed; on Windows WM_POWERBROADCAST. A sleep nobody announced is
// found from the clock (platform::sleptTicks). The program links the
// system's implementation; unit tests link a fake with the same header.
#pragma once

#include <cstdint>
#include <memory>

class QWidget;

namespace platform {

class SleepListener {
public:
    // Context: main thread, from the event loop. The machine may sleep as
    // soon as this returns and the lock is released.
    virtual void MachineSleeping() = 0;
    // Context: main thread, from the event loop, once the machine runs again
    // (also after a sleep that was announced and then did not happen).
    virtual void MachineWoke() = 0;

protected:
    ~SleepListener() = default;
};

class PowerWatch {
public:
    // Context: main thread, the application running. Says on standard
    // error, once for each change, when the system cannot announce sleep or
    // gives no lock. `window` is the main window, which outlives the watch:
    // Windows registers it for suspend and resume notification until the
    // watch goes; Linux does not use it.
    PowerWatch(SleepListener& listener, QWidget& window);
    // Releases the sleep lock, if one is held.
    ~PowerWatch();
    PowerWatch(const PowerWatch&) = delete;
    PowerWatch& operator=(const PowerWatch&) = delete;

    // Context: main thread. Asks the system to wait for MachineSleeping
    // before it sleeps (as long as it lets anyone wait); a second call while
    // held or asked for does nothing, a call after a refusal asks again.
    // Never blocks.
    void holdSleep();
    // Context: main thread. The system may sleep without waiting for us.
    void releaseSleep();
    // Context: main thread. Return: how long, in microseconds, the system
    // lets a holder delay an announced sleep: logind's InhibitDelayMaxUSec
    // once read, kDefaultSleepDelayUs until then and where the system has
    // none.
    std::int64_t sleepDelayUs() const;

    static constexpr std::int64_t kDefaultSleepDelayUs = 5'000'000;  // logind's default

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
