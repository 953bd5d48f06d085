/*
 * Breaks seconds since 1970 into UTC calendar fields: whole days and the second of the day first,
 * then a day number counted from 1 January of year 1, then its year, then a walk through the month
 * table. The year is stored minus 1900 and the month 0-based, which the header's getters undo.
 */
#include "opl/system/timer/Time.h"

namespace opl::types {

namespace {

constexpr int kDaysOfMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

constexpr long kSecondsPerDay = 86400;

} // namespace

void CTime::CParsedTime::ParseTime(long t)
{
    // Floor division, so that times before 1970 break down into valid fields as well.
    long days = t / kSecondsPerDay;
    long secondOfDay = t % kSecondsPerDay;
    // For t = -1 this turns day 0, second -1 into day -1, second 86399, which is 1969-12-31
    // 23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        days -= 1;
    }
    m_nSecond = static_cast<int>(secondOfDay % 60);
    m_nMinute = static_cast<int>((secondOfDay % 3600) / 60);
    m_nHour = static_cast<int>(secondOfDay / 3600);

    const long dayNumber = days + YearToDays(1970);
    const long year = DaysToYear(dayNumber);
    long dayOfYear = dayNumber - YearToDays(year);
    const int leap = stIsYearLeap(year) ? 1 : 0;

    int month = 0;
    // December is never subtracted, so it takes whatever days remain.
    while (month < 11 && dayOfYear >= stDaysOfMonths(month, leap)) {
        dayOfYear -= stDaysOfMonths(month, leap);
        ++month;
    }
    m_nMonth = month;
    m_nDay = static_cast<int>(dayOfYear + 1);
    m_nYear = static_cast<int>(year - 1900);
}

long CTime::CParsedTime::YearToDays(long y)
{
    return (y - 1) * 365 + LeapYearsSince0(y - 1);
}

long CTime::CParsedTime::DaysToYear(long n)
{
    // For t = 0, n is 719162 and m is 719527, which splits into 4 blocks of 400 years, 3 of 100,
    // 17 of 4 and 2 single years, giving 1970.
    const long m = n + 365;
    const long q400 = m / 146097;
    const long r = m % 146097;
    const long q100 = r / 36524;
    const long r2 = r % 36524;
    return 400 * q400 + 100 * q100 + 4 * (r2 / 1461) + (r2 % 1461) / 365;
}

long CTime::CParsedTime::LeapYearsSince0(long x)
{
    return x / 4 - x / 100 + x / 400;
}

bool CTime::CParsedTime::stIsYearLeap(long y)
{
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int CTime::CParsedTime::stDaysOfMonths(int month, int leap)
{
    return kDaysOfMonth[leap ? 1 : 0][month];
}

} // namespace opl::types
