/*
 * Tests CParsedTime's UTC breakdown against a table of edge dates and, day by day, against
 * std::chrono's civil calendar. It then checks CTime's count and comparison, and Timer's tick
 * split and its agreement with the system realtime clock.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "opl/system/timer/Time.h"
#include "opl/system/timer/Timer.h"

namespace {

using opl::types::CTime;

// One table row: a seconds value and the expected fields, with month and day 1-based as the
// getters return them.
struct BreakdownCase {
    long seconds;
    int year, month, day, hour, minute, second;
};

class ParsedTimeTable : public ::testing::TestWithParam<BreakdownCase> {};

TEST_P(ParsedTimeTable, BreaksDownInUtc)
{
    const BreakdownCase& c = GetParam();
    const CTime::CParsedTime parsed(c.seconds);
    EXPECT_EQ(parsed.GetYear(), c.year);
    EXPECT_EQ(parsed.GetMonth(), c.month);
    EXPECT_EQ(parsed.GetDay(), c.day);
    EXPECT_EQ(parsed.GetHour(), c.hour);
    EXPECT_EQ(parsed.GetMinute(), c.minute);
    EXPECT_EQ(parsed.GetSecond(), c.second);
}

// Rows cover the leap rules for years divisible by 400, 4 and 100, both sides of the 32-bit limit,
// the end of year 9999 and a negative time.
INSTANTIATE_TEST_SUITE_P(
    Dates, ParsedTimeTable,
    ::testing::Values(BreakdownCase{0, 1970, 1, 1, 0, 0, 0},
                      BreakdownCase{951782400, 2000, 2, 29, 0, 0, 0}, // leap day of a year divisible by 400
                      BreakdownCase{951868800, 2000, 3, 1, 0, 0, 0}, BreakdownCase{1078099199, 2004, 2, 29, 23, 59, 59},
                      BreakdownCase{2147483647, 2038, 1, 19, 3, 14, 7}, // last second of 32-bit time
                      BreakdownCase{2147483648, 2038, 1, 19, 3, 14, 8},
                      BreakdownCase{4107542400, 2100, 3, 1, 0, 0, 0}, // 2100 is no leap year
                      BreakdownCase{4107456000, 2100, 2, 28, 0, 0, 0}, BreakdownCase{13574563200, 2400, 2, 29, 0, 0, 0},
                      BreakdownCase{253402300799, 9999, 12, 31, 23, 59, 59},
                      BreakdownCase{-1, 1969, 12, 31, 23, 59, 59}));

TEST(ParsedTime, AgreesWithTheCivilCalendarForEveryDayUntil2500)
{
    using namespace std::chrono;
    const sys_days first = year{1970} / January / 1;
    const sys_days last = year{2500} / December / 31;
    for (sys_days d = first; d <= last; d += days{1}) {
        // Adding 86399 checks the last second of each day, so every date must still hold at
        // 23:59:59. The range to 2500 also meets 2100, 2200 and 2300, which are not leap years,
        // and 2400, which is.
        const long t = static_cast<long>(duration_cast<seconds>(d.time_since_epoch()).count()) + 86399;
        const year_month_day ymd{d};
        const CTime::CParsedTime parsed(t);
        ASSERT_EQ(parsed.GetYear(), static_cast<int>(ymd.year())) << t;
        ASSERT_EQ(parsed.GetMonth(), static_cast<int>(static_cast<unsigned>(ymd.month()))) << t;
        ASSERT_EQ(parsed.GetDay(), static_cast<int>(static_cast<unsigned>(ymd.day()))) << t;
        ASSERT_EQ(parsed.GetHour(), 23);
    }
}

TEST(ParsedTime, MonthTableAndLeapRule)
{
    EXPECT_EQ(CTime::CParsedTime::stDaysOfMonths(1, 0), 28);
    EXPECT_EQ(CTime::CParsedTime::stDaysOfMonths(1, 1), 29);
    EXPECT_EQ(CTime::CParsedTime::stDaysOfMonths(11, 0), 31);
    EXPECT_TRUE(CTime::CParsedTime::stIsYearLeap(2000));
    EXPECT_FALSE(CTime::CParsedTime::stIsYearLeap(1900));
    EXPECT_TRUE(CTime::CParsedTime::stIsYearLeap(2024));
    EXPECT_FALSE(CTime::CParsedTime::stIsYearLeap(2023));
}

TEST(Time, CountAndComparison)
{
    // A default CTime holds 0, and assignment copies the count, so != turns false afterwards.
    CTime a;
    EXPECT_EQ(a.GetTime(), 0);
    CTime b(4102444800L);
    EXPECT_TRUE(a != b);
    a = b;
    EXPECT_FALSE(a != b);
    a.SetTime(5);
    EXPECT_EQ(a.GetTime(), 5);
}

TEST(Timer, TickCountSplitsIntoFields)
{
    // 1 h 2 min 3 s, 4 ms and 5 us, which is 3723004005 microsecond ticks.
    const long long ticks = ((1LL * 3600 + 2 * 60 + 3) * 1000 + 4) * 1000 + 5;
    int h = -1, m = -1, s = -1, ms = -1, us = -1, ns = -1;
    opl::timer::Timer::TickCount2Time(ticks, h, m, s, ms, us, ns);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(ms, 4);
    EXPECT_EQ(us, 5);
    // With one tick per microsecond, no nanoseconds remain.
    EXPECT_EQ(ns, 0);

    opl::timer::Timer::TickCount2Time(50LL * 3600 * 1000000, h, m, s, ms, us, ns);
    EXPECT_EQ(h, 50); // hours are not wrapped at 24
}

TEST(Timer, FollowsTheSystemWallClock)
{
    EXPECT_EQ(opl::timer::Timer::GetTickFreqS(), 1000000);
    // Bounds from the wall clock itself: time() reads a coarse copy of it, which may still
    // show the second before.
    const auto seconds = [] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<long>(now.tv_sec);
    };
    // Reading the clock before and after brackets both Timer calls, so each must fall within
    // [before, after] unless the clock is stepped between the reads.
    const long before = seconds();
    const long long ticks = opl::timer::Timer::GetTickCount();
    const long system = opl::timer::Timer::GetSystemTime().GetTime();
    const long after = seconds();
    EXPECT_GE(ticks / 1000000, before);
    EXPECT_LE(ticks / 1000000, after);
    EXPECT_GE(system, before);
    EXPECT_LE(system, after);
}

} // namespace
