/*
 * Reads the realtime clock as microsecond ticks and derives whole-second CTime values and a field
 * split of tick counts from them.
 */
#include "opl/system/timer/Timer.h"

#include <time.h>

namespace opl::timer {

long long Timer::GetTimeOfDay()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are truncated, not rounded, to microseconds.
    return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
}

types::CTime Timer::GetSystemTime()
{
    return types::CTime(static_cast<long>(GetTimeOfDay() / GetTickFreqS()));
}

void Timer::TickCount2Time(long long ticks, int& hours, int& minutes, int& seconds, int& ms, int& us, int& ns)
{
    const long long freq = GetTickFreqS();
    const long long wholeSeconds = ticks / freq;
    hours = static_cast<int>(wholeSeconds / 3600);
    minutes = static_cast<int>((wholeSeconds % 3600) / 60);
    seconds = static_cast<int>(wholeSeconds % 60);

    long long rest = ticks % freq;
    ms = static_cast<int>(rest * 1000 / freq);
    // Each step removes the part already counted, so the next field sees only the finer remainder.
    // With the frequency of 1000000, us takes the whole remainder and ns always comes out 0.
    rest -= ms * freq / 1000;
    us = static_cast<int>(rest * 1000000 / freq);
    rest -= us * freq / 1000000;
    ns = static_cast<int>(rest * 1000000000 / freq);
}

} // namespace opl::timer
