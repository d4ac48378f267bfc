// Calendar arithmetic on TDateTime (days since 30 December 1899) for the
// simulated console's own clock. Proleptic Gregorian, no time zones: the console
// keeps local time and knows nothing else.
#pragma once

#include "uClock.h"

struct TVpSimDateTime {
    int Year = 2000;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

bool VpSimValidDate(int year, int month, int day);
int VpSimDaysInMonth(int year, int month);
// Whole seconds (rounded to the nearest millisecond first, so 12:00:00 never reads 11:59:59).
TVpSimDateTime VpSimSplit(TDateTime t);
TDateTime VpSimMake(const TVpSimDateTime& parts);
// Day of the year, 1..366.
int VpSimDayOfYear(const TVpSimDateTime& parts);
