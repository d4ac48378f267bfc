// Where the sun is for the simulated station: the console shows the day's
// sunrise and sunset, and the weather model's sunshine follows the sun's height.
// Both come from NOAA's solar equations (equation of time, declination, and a
// zenith of 90.833 degrees at sunrise and sunset for refraction and the solar
// disc), so they agree with almanacs to within a minute or so.
//
// The console's clock keeps local time: standard time of its zone plus an hour
// while daylight saving is in force.
#pragma once

#include "uClock.h"

class TVpSimEeprom;

struct TVpSimSunTimes {
    // Minutes after local midnight; -1 when the sun does not rise or set that day.
    int Sunrise = -1;
    int Sunset = -1;
};

// Sunrise and sunset on the calendar day of `local` (the console's clock).
TVpSimSunTimes VpSimSunTimes(TDateTime local, const TVpSimEeprom& eeprom);
// Sine of the sun's elevation at `local` (the console's clock).
double VpSimSunElevationSin(TDateTime local, const TVpSimEeprom& eeprom);
// Hours the console's clock is ahead of its zone's standard time at `local`: 0 or 1.
// Manual mode follows the daylight-saving flag; automatic mode knows the North
// American rule (second Sunday in March to first Sunday in November, 02:00) for
// zones between GMT -10 and -3.5, and no daylight saving elsewhere.
int VpSimDaylightHours(TDateTime local, const TVpSimEeprom& eeprom);
