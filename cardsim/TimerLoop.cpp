#include "cardsim/TimerLoop.h"

#include "cardsim/Host.h"
#include "cardsim/Journal.h"

namespace wdgsim::host {

namespace {

namespace jl = wdgsim::journal;

// Builds a line in a fixed buffer: async-signal-safe, unlike printf.
class Line {
public:
    Line& text(const char* t)
    {
        while (*t && n_ < sizeof buf_ - 1)
            buf_[n_++] = *t++;
        return *this;
    }
    Line& number(std::int64_t v)
    {
        char digits[24];
        int n = 0;
        std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0)
            digits[n++] = '-';
        while (n && n_ < sizeof buf_ - 1)
            buf_[n_++] = digits[--n];
        return *this;
    }
    Line& field(const char* key, std::int64_t v) { return text(" ").text(key).text("=").number(v); }
    Line& field(const char* key, const char* v) { return text(" ").text(key).text("=").text(v); }

    // Ends the line; the newline always fits.
    std::size_t finish()
    {
        buf_[n_++] = '\n';
        return n_;
    }
    const char* data() const { return buf_; }

private:
    char buf_[160];
    std::size_t n_ = 0;
};

}  // namespace

void runTimer(TimerState& state, TimerSide& side)
{
    // The pet whose deadline has been written as expired. A pet clears the
    // noticed flag, and may do so while this pass still holds the deadline
    // it read before that pet: that expiry is written already.
    std::int64_t written = -1;
    while (state.running.load()) {
        const bool ownerGone = side.ownerGone();
        // Nobody is left to pet a card that would never expire, nor to see
        // it: a helper in a session of its own would otherwise live on for good.
        if (ownerGone && state.timeoutNs.load() >= CardTimer::kNeverNs)
            return;
        const std::int64_t last = state.lastPet.load();
        const std::int64_t deadline = last + state.timeoutNs.load();
        const std::int64_t t = nowNs();
        if (t > deadline) {
            int expected = 0;
            if (last != written && state.expired.compare_exchange_strong(expected, 1)) {
                written = last;
                Line line;
                line.number(t).text(" ").text(jl::kExpired);
                line.field(jl::kDeadline, deadline).field(jl::kLastPet, last);
                line.field(jl::kOwner, ownerGone ? jl::kOwnerGone : jl::kOwnerRunning);
                const std::size_t size = line.finish();
                side.write(line.data(), size);
            }
            // A real card would now reset the machine.
            if (ownerGone)
                return;
        }
        sleepMs(1);
    }
}

}  // namespace wdgsim::host
