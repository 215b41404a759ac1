// The lines a card library has pending for its WDGExplain (card/QUBWDG.h),
// oldest first; the simulated card and the Linux watchdog library share it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>

namespace cardlib {

class Explanations {
public:
    // A program that never asks (one that does not know WDGExplain) keeps no
    // more than this many; the oldest go first.
    static constexpr std::size_t kMaxPending = 64;

    // Adds a line. A line break in it would forge a second line: each becomes
    // a space. An empty line is not added, since 0 means "nothing pending".
    void add(std::string line)
    {
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        if (line.empty())
            return;
        const std::lock_guard<std::mutex> hold(mutex_);
        if (lines_.size() == kMaxPending)
            lines_.pop_front();
        lines_.push_back(std::move(line));
        pending_.store(true, std::memory_order_release);
    }

    // WDGExplain (card/QUBWDG.h) over these lines. Context: any thread.
    // Locking: takes the lines' mutex unless none is pending; with none it
    // answers from one atomic load, as cheap as the polling pass that asks
    // needs. Return: as WDGExplain's.
    std::uint32_t take(char* buffer, std::uint32_t size)
    {
        if (!pending_.load(std::memory_order_acquire))
            return 0;
        const std::lock_guard<std::mutex> hold(mutex_);
        if (lines_.empty())
            return 0;
        const std::string& line = lines_.front();
        const auto length = static_cast<std::uint32_t>(
            std::min<std::size_t>(line.size(), std::numeric_limits<std::uint32_t>::max()));
        if (size == 0)
            return length;
        std::size_t copied = std::min<std::size_t>(line.size(), size - 1);
        // Back to the first byte of the character that did not fit whole.
        constexpr unsigned char kContinuationMask = 0xC0, kContinuation = 0x80;
        while (copied > 0 && copied < line.size()
               && (static_cast<unsigned char>(line[copied]) & kContinuationMask) == kContinuation)
            --copied;
        std::memcpy(buffer, line.data(), copied);
        buffer[copied] = '\0';
        lines_.pop_front();
        pending_.store(!lines_.empty(), std::memory_order_release);
        return length;
    }

    // Forgets every line: a fresh load of the library has nothing to say yet.
    void clear()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
        pending_.store(false, std::memory_order_release);
    }

private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
    std::atomic<bool> pending_{false};
};

}  // namespace cardlib
