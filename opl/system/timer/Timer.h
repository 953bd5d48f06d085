#pragma once

#include "opl/system/timer/Time.h"

namespace opl::timer {

// Wall-clock time in microsecond ticks since 1970 (not monotonic: it follows clock changes).
class Timer {
public:
    static long long GetTickFreqS() { return 1000000; }
    static long long GetTimeOfDay();
    static long long GetTickCount() { return GetTimeOfDay(); }
    static types::CTime GetSystemTime();

    // Splits a tick count into hours (not limited to 24), minutes, seconds, ms, us and ns.
    static void TickCount2Time(long long ticks, int& hours, int& minutes, int& seconds, int& ms, int& us, int& ns);
};

} // namespace opl::timer
