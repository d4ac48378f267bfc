#include "uClimateSummary.h"

#include <cmath>
#include <cstdio>

namespace {

// 40° 26' 46" N: degrees, minutes and seconds with the hemisphere.
std::string Dms(double degrees, char positive, char negative) {
    const double a = std::fabs(degrees);
    long total = std::lround(a * 3600);
    char b[32];
    std::snprintf(b, sizeof b, "%ld\xC2\xB0 %02ld' %02ld\" %c", total / 3600, total / 60 % 60, total % 60,
                  degrees < 0 ? negative : positive);
    return b;
}

} // namespace

std::string ClimateStationHeader(const TClimateStation& station, const TClimateUnits& units) {
    std::string out = "NAME: " + (station.Name.empty() ? std::string("---") : station.Name) + "\n";
    char elev[32];
    if (units.Temp == utCelsius)
        std::snprintf(elev, sizeof elev, "%.0f m", station.ElevationFeet * 0.3048);
    else
        std::snprintf(elev, sizeof elev, "%.0f ft", station.ElevationFeet);
    out += std::string("ELEV: ") + elev;
    if (station.HasPosition)
        out +=
            "    LAT: " + Dms(station.Latitude, 'N', 'S') + "    LONG: " + Dms(station.Longitude, 'E', 'W');
    return out + "\n\n";
}
