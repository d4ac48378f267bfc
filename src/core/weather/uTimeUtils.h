// One way for the whole program to read the clock, to split and build dates and
// times, to move between local time and UTC, and between day-count date/times and
// Unix seconds. The clock and the zone rules come through the clock seam
// (TRuntime::Clock()), so tests can run them on a virtual clock and any TZ rule.
#pragma once

#include "uClock.h"

#include <cstdint>

class TDateTimeUtils {
public:
    static TDateTimeUtils& Instance();

    // The local / UTC date and time, to the millisecond.
    TDateTime NowLocal() const;
    TDateTime NowUtc() const;

    // Minutes since day 0, rounded to the nearest (ties to even).
    int64_t ToMinutes(TDateTime t) const;
    // Unix seconds of a UTC value, rounded to the nearest (ties to even).
    int64_t ToUnixTime(TDateTime t) const;

    // Midnight of a date. An impossible date (month 13, 30 February, year 0)
    // throws std::invalid_argument, the conversion error of this program.
    TDateTime MakeDate(uint16_t year, uint16_t month, uint16_t day) const;
    // The calendar date of the whole part.
    void SplitDate(TDateTime t, uint16_t& year, uint16_t& month, uint16_t& day) const;

    // The time-of-day fraction of the sum of the parts; no range check, so a
    // minute of 75 simply adds 75 minutes.
    TDateTime MakeTime(uint16_t hour, uint16_t minute, uint16_t second, uint16_t millisecond) const;
    // Hour and minute of a time moved forward by 0.999 s and cut to the minute, so a
    // time a moment before a full minute already counts as that minute.
    void SplitHourMinute(TDateTime t, uint16_t& hour, uint16_t& minute) const;
    // The time rounded to the nearest second; within half a second before midnight
    // this gives 24:00:00.
    void SplitTime(TDateTime t, uint16_t& hour, uint16_t& minute, uint16_t& second) const;

    // Conversions under the current zone rules, read afresh on every call. A local
    // time in the hour skipped in spring, or repeated in autumn, is converted as the
    // C library's mktime decides (see TOsClock::LocalToUtc).
    TDateTime LocalToUtc(TDateTime local) const;
    TDateTime UtcToLocal(TDateTime utc) const;

private:
    TDateTimeUtils() = default;
};

class TUnixTimeUtils {
public:
    static TUnixTimeUtils& Instance();

    // The current Unix seconds (the current UTC time, rounded to the second).
    int64_t NowUnix() const;
    // The day-count value of Unix seconds.
    TDateTime ToDateTime(int64_t unixSeconds) const;

private:
    TUnixTimeUtils() = default;
};
