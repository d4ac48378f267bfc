#include "uVpSimSun.h"

#include "uVpSimDate.h"
#include "uVpSimEeprom.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kJulianDayOfZero = 2415018.5; // TDateTime 0 is 1899-12-30 00:00 UT
// The sun's centre 50' below the horizon at sunrise and sunset: 34' of refraction, 16' of radius.
constexpr double kRiseZenith = 90.833;

struct TSunPosition {
    double Declination = 0.0;    // radians
    double EquationOfTime = 0.0; // minutes: apparent minus mean solar time
};

TSunPosition SunAt(TDateTime utc) {
    const double jc = (utc + kJulianDayOfZero - 2451545.0) / 36525.0; // Julian centuries since J2000
    const double meanLong = std::fmod(280.46646 + jc * (36000.76983 + jc * 0.0003032), 360.0);
    const double meanAnom = 357.52911 + jc * (35999.05029 - 0.0001537 * jc);
    const double ecc = 0.016708634 - jc * (0.000042037 + 0.0000001267 * jc);
    const double m = meanAnom * kDeg;
    const double centre = std::sin(m) * (1.914602 - jc * (0.004817 + 0.000014 * jc)) +
                          std::sin(2 * m) * (0.019993 - 0.000101 * jc) + std::sin(3 * m) * 0.000289;
    const double omega = (125.04 - 1934.136 * jc) * kDeg;
    const double apparentLong = (meanLong + centre - 0.00569 - 0.00478 * std::sin(omega)) * kDeg;
    const double meanObliq =
        23.0 + (26.0 + (21.448 - jc * (46.815 + jc * (0.00059 - jc * 0.001813))) / 60.0) / 60.0;
    const double obliq = (meanObliq + 0.00256 * std::cos(omega)) * kDeg;
    TSunPosition s;
    s.Declination = std::asin(std::sin(obliq) * std::sin(apparentLong));
    const double y = std::pow(std::tan(obliq / 2.0), 2);
    const double l0 = meanLong * kDeg;
    s.EquationOfTime =
        4.0 / kDeg *
        (y * std::sin(2 * l0) - 2 * ecc * std::sin(m) + 4 * ecc * y * std::sin(m) * std::cos(2 * l0) -
         0.5 * y * y * std::sin(4 * l0) - 1.25 * ecc * ecc * std::sin(2 * m));
    return s;
}

// Day of the week of a date, 0 = Sunday.
int Weekday(int year, int month, int day) {
    const auto days = static_cast<long>(std::floor(VpSimMake({year, month, day, 0, 0, 0})));
    return static_cast<int>(((days - 1) % 7 + 7) % 7); // TDateTime 1 (1899-12-31) was a Sunday
}

// The day of the month of the n-th Sunday (1-based) of a month.
int NthSunday(int year, int month, int n) {
    const int first = 1 + (7 - Weekday(year, month, 1)) % 7;
    return first + 7 * (n - 1);
}

// The zone's offset from UT on the console's clock, in hours.
double ClockOffsetHours(TDateTime local, const TVpSimEeprom& eeprom) {
    return eeprom.GmtOffsetHours() + VpSimDaylightHours(local, eeprom);
}

// Minutes after local midnight when the sun's centre crosses the rising (sign -1)
// or setting (+1) zenith, or -1 when it does not that day. Two passes: the second
// takes the sun's place at the first pass's answer.
int Crossing(TDateTime midnight, double zoneHours, double latitude, double longitude, int sign) {
    double minutes = 720.0;
    for (int pass = 0; pass < 2; ++pass) {
        const TSunPosition s = SunAt(midnight + minutes / 1440.0 - zoneHours / 24.0);
        const double c = std::cos(kRiseZenith * kDeg) / (std::cos(latitude) * std::cos(s.Declination)) -
                         std::tan(latitude) * std::tan(s.Declination);
        if (c < -1.0 || c > 1.0)
            return -1;
        const double hourAngle = std::acos(c) / kDeg;
        const double noon = 720.0 - 4.0 * longitude - s.EquationOfTime + zoneHours * 60.0;
        minutes = noon + sign * 4.0 * hourAngle;
    }
    return static_cast<int>(std::lround(std::clamp(minutes, 0.0, 1439.0)));
}
} // namespace

int VpSimDaylightHours(TDateTime local, const TVpSimEeprom& eeprom) {
    if (eeprom.Byte(TVpSimEeprom::kManualOrAuto) != 0)
        return eeprom.Byte(TVpSimEeprom::kDaylightSavings) != 0 ? 1 : 0;
    const double gmt = eeprom.GmtOffsetHours();
    if (gmt < -10.0 || gmt > -3.5)
        return 0;
    const TVpSimDateTime p = VpSimSplit(local);
    const int startDay = NthSunday(p.Year, 3, 2);
    const int endDay = NthSunday(p.Year, 11, 1);
    if (p.Month < 3 || p.Month > 11)
        return 0;
    if (p.Month > 3 && p.Month < 11)
        return 1;
    if (p.Month == 3)
        return p.Day > startDay || (p.Day == startDay && p.Hour >= 2) ? 1 : 0;
    return p.Day < endDay || (p.Day == endDay && p.Hour < 2) ? 1 : 0;
}

TVpSimSunTimes VpSimSunTimes(TDateTime local, const TVpSimEeprom& eeprom) {
    const TDateTime midnight = std::floor(local);
    const double zone = ClockOffsetHours(midnight + 0.5, eeprom);
    const double latitude = eeprom.Latitude() * kDeg;
    TVpSimSunTimes t;
    t.Sunrise = Crossing(midnight, zone, latitude, eeprom.Longitude(), -1);
    t.Sunset = Crossing(midnight, zone, latitude, eeprom.Longitude(), +1);
    if (t.Sunrise < 0 || t.Sunset < 0)
        t = TVpSimSunTimes();
    return t;
}

double VpSimSunElevationSin(TDateTime local, const TVpSimEeprom& eeprom) {
    const double zone = ClockOffsetHours(local, eeprom);
    const TSunPosition s = SunAt(local - zone / 24.0);
    const double clockMinutes = (local - std::floor(local)) * 1440.0;
    const double solarMinutes = clockMinutes + s.EquationOfTime + 4.0 * eeprom.Longitude() - 60.0 * zone;
    const double hourAngle = (solarMinutes / 4.0 - 180.0) * kDeg;
    const double latitude = eeprom.Latitude() * kDeg;
    return std::sin(latitude) * std::sin(s.Declination) +
           std::cos(latitude) * std::cos(s.Declination) * std::cos(hourAngle);
}
