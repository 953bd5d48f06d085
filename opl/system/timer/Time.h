#pragma once

namespace opl::types {

// Seconds since 1970-01-01 00:00:00 UTC, with its UTC calendar breakdown. All arithmetic is
// 64-bit, so dates after January 2038 come out right.
class CTime {
public:
    // UTC calendar fields of one CTime value; pure arithmetic, no time zone.
    class CParsedTime {
    public:
        explicit CParsedTime(long t) { ParseTime(t); }

        int GetSecond() const { return m_nSecond; }
        int GetMinute() const { return m_nMinute; }
        int GetHour() const { return m_nHour; }
        int GetDay() const { return m_nDay; }
        int GetMonth() const { return m_nMonth + 1; }
        int GetYear() const { return m_nYear + 1900; }

        void ParseTime(long t);

        // Days from 1 January of year 1 to 1 January of year y (Gregorian rules throughout).
        static long YearToDays(long y);
        // The year in which day number n (counted as YearToDays does) falls.
        static long DaysToYear(long n);
        static long LeapYearsSince0(long x);
        static bool stIsYearLeap(long y);
        // Length of month 0-11 in a common (leap 0) or leap (leap 1) year.
        static int stDaysOfMonths(int month, int leap);

    private:
        int m_nSecond = 0;
        int m_nMinute = 0;
        int m_nHour = 0;
        int m_nDay = 1;
        int m_nMonth = 0;
        int m_nYear = 70;
    };

    CTime() = default;
    explicit CTime(long t) : m_Time(t) {}

    void SetTime(long t) { m_Time = t; }
    long GetTime() const { return m_Time; }
    bool operator!=(const CTime& other) const { return m_Time != other.m_Time; }

private:
    long m_Time = 0;
};

} // namespace opl::types
