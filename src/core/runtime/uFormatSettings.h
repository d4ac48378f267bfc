// The user's regional formats. The core never asks the OS for them: the platform
// layer fills FormatSettings() from the system locale at start-up. Files and the
// Weather Underground query never use these; they always write a point.
#pragma once

#include "uClock.h"

#include <string>

struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '-';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "yyyy/mm/dd"; // '/' stands for DateSeparator
    std::string ShortTimeFormat = "hh:nn";      // ':' stands for TimeSeparator
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
};

TFormatSettings& FormatSettings();

// Formats a day-count value with a date/time pattern:
//   yyyy yy   year        m mm      month (minutes right after an hour token)
//   d dd      day         h hh      hour     n nn  minute    s ss  second
//   z zzz     millisecond am/pm a/p 12-hour clock with the marker
//   /         date separator         :  time separator
//   "text" or 'text'  literal text; any other character is copied.
std::string FormatDateTime(const std::string& pattern, TDateTime t, const TFormatSettings& fs);
std::string FormatDateTime(const std::string& pattern, TDateTime t);

// Breaks a day-count value into civil fields (proleptic Gregorian), milliseconds rounded.
struct TDateTimeFields {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
TDateTimeFields DecodeDateTime(TDateTime t);
// Day count of a civil date (no range check: callers validate).
double EncodeDate(int year, int month, int day);
// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int& y, int& m, int& d);
// Whether the civil date exists (years 1 to 9999): the check EncodeDate leaves to its callers.
bool IsRealDate(int year, int month, int day);
