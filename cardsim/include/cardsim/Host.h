// What the simulated card needs of the operating system: a monotonic clock,
// an append-only journal, an exclusive claim on the card, the card's own
// timer and a way to fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wdgsim::host {

// Nanoseconds of the monotonic clock the program's tick counter also reads.
std::int64_t nowNs();
void sleepMs(double ms);
int processId();
// An environment variable's value, empty when unset; UTF-8 on Windows, so
// that a path in any language survives.
std::string environment(const char* name);
// Where the card's claim lives unless WDGSIM_LOCK names a file.
std::string defaultLockPath();

// One line per write, appended, so that lines survive a kill and do not
// interleave between programs sharing a journal.
class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() { close(); }

    // Opens path for appending, closing any journal open before. Return:
    // true when open; false, with *why naming the path and the system's
    // reason, when it cannot be.
    bool open(const char* path, std::string* why);
    void close();
    bool isOpen() const { return handle_ != kNone; }
    void write(const char* data, std::size_t size);
    std::intptr_t handle() const { return handle_; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

// Held while this program has the card; released on close or death.
class Claim {
public:
    Claim() = default;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { release(); }

    enum class Outcome { Taken, HeldElsewhere, Unusable };
    // Takes the card's lock file at path, without waiting. Return: Taken,
    // also when this program holds it already; HeldElsewhere when another
    // program holds it; Unusable when it cannot be opened or locked. Unless
    // Taken, *why says what went wrong, naming the path (and the system's
    // reason when Unusable).
    Outcome take(const std::string& path, std::string* why);
    void release();
    bool held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

// The card's hardware timer: it notices an expiry when it happens and writes
// the journal's expired line (runTimer in TimerLoop.h, on every host).
class CardTimer {
public:
    CardTimer();
    CardTimer(const CardTimer&) = delete;
    CardTimer& operator=(const CardTimer&) = delete;
    // Leaves a running timer running: a card left running is still timed.
    ~CardTimer();

    // A timeout the card never reaches: it times nothing once its program has gone.
    static constexpr std::int64_t kNeverNs = INT64_MAX / 2;

    void start(std::int64_t timeoutNs, const Journal& journal);
    void pet(std::int64_t atNs);
    bool expired() const;
    void stop();
    bool running() const;

    struct State;

private:
    State* state_;
};

// An access violation, as a faulty card library would make.
[[noreturn]] void fault();

}  // namespace wdgsim::host
