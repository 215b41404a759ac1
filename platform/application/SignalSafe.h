// Small helpers for code that runs where nothing may be allocated or locked:
// a signal's handler, an ending of the process. Each is async-signal-safe.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace platform::detail {

// Writes the decimal digits of v just before `end`. Return: where they start.
// The buffer must hold 20 characters before `end`.
inline char* decimalDigits(unsigned long long v, char* end)
{
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

// Calls f again while it fails with EINTR. Return: f's last result.
template <class F>
auto retryInterrupted(F&& f)
{
    auto result = f();
    while (result < 0 && errno == EINTR)
        result = f();
    return result;
}

// Keeps errno as the interrupted code left it, for a handler's length.
class KeptErrno {
public:
    KeptErrno()
        : saved_(errno)
    {
    }
    ~KeptErrno() { errno = saved_; }
    KeptErrno(const KeptErrno&) = delete;
    KeptErrno& operator=(const KeptErrno&) = delete;

private:
    int saved_;
};

// A line built from parts in a fixed buffer; what does not fit is cut.
class LineBuffer {
public:
    LineBuffer& operator<<(const char* part)
    {
        while (*part)
            put(*part++);
        return *this;
    }
    LineBuffer& operator<<(unsigned long long v)
    {
        char digits[20];
        char* const end = digits + sizeof digits;
        for (const char* d = decimalDigits(v, end); d < end;)
            put(*d++);
        return *this;
    }
    // `words` with each "%u" in it written as `code`.
    LineBuffer& withCode(const char* words, std::uint32_t code)
    {
        for (; *words; ++words) {
            if (words[0] == '%' && words[1] == 'u') {
                *this << code;
                ++words;
            } else {
                put(*words);
            }
        }
        return *this;
    }
    const char* data() const { return text_; }
    std::size_t size() const { return size_; }

private:
    void put(char c)
    {
        if (size_ < sizeof text_)
            text_[size_++] = c;
    }

    char text_[256];
    std::size_t size_ = 0;
};

}  // namespace platform::detail
