#include "platform/Clock.h"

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

std::optional<std::int64_t> sleptTicks()
{
    // Every sleep and wake reaches the program as WM_POWERBROADCAST.
    return 0;
}

LocalTime localTime()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

}  // namespace platform
