#include "platform/Clock.h"

#include "platform/SleptFromInterruptTime.h"

#include <windows.h>

namespace platform {

std::int64_t tickFrequency()
{
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) ? f.QuadPart : 0;
}

std::int64_t tickCount()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

namespace {
using ReadInterruptTime = VOID(WINAPI*)(PULONGLONG);

// The precise counts (Windows 10 on) read the timer itself, as the tick
// counter does, rather than the last clock interrupt's. MinGW-w64 declares
// them, but its kernel32 import library lacks them, and so does Wine 8.0's
// kernel32: looked up once, they are missing there.
struct InterruptTimes {
    ReadInterruptTime biased = nullptr;    // QueryInterruptTimePrecise, or null
    ReadInterruptTime unbiased = nullptr;  // QueryUnbiasedInterruptTimePrecise, or null
    InterruptTimes()
    {
        if (const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll")) {
            biased = reinterpret_cast<ReadInterruptTime>(
                reinterpret_cast<void*>(GetProcAddress(kernel32, "QueryInterruptTimePrecise")));
            unbiased = reinterpret_cast<ReadInterruptTime>(
                reinterpret_cast<void*>(GetProcAddress(kernel32, "QueryUnbiasedInterruptTimePrecise")));
        }
    }
};
}  // namespace

std::optional<std::int64_t> sleptTicks()
{
    static const InterruptTimes read;
    // Without the counts only the announcement tells of a sleep.
    if (!read.biased || !read.unbiased)
        return 0;
    const auto count = [](ReadInterruptTime f) {
        ULONGLONG units = 0;
        f(&units);
        return std::uint64_t{units};
    };
    return interrupttime::sleptTicks([&] { return count(read.biased); }, [&] { return count(read.unbiased); },
                                     tickFrequency());
}

SleepCount::SleepCount() = default;
SleepCount::~SleepCount() = default;

std::optional<std::uint64_t> SleepCount::read() const
{
    return std::nullopt;
}

LocalTime localTime()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

}  // namespace platform
