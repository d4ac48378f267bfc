// The monthly and yearly climate summaries in the layout weather services
// print them in (the NOAA "climatological summary"): per day (or per month)
// the mean, high and low temperature with their times, heating and cooling
// degree days, rain, average wind, the highest wind with its time and the
// dominant direction, then the period's totals and extremes. Read from the
// store's daily summaries, in the units asked for.
#pragma once

#include "uConvert.h"
#include "uHistoryStore.h"

#include <string>

struct TClimateUnits {
    TUnitsTemp Temp = utFahrenheit;
    TUnitsWind Wind = uwMph;
    TUnitsRain Rain = urInches;
};

// The summary of a month (1 to 12) of a year.
std::string ClimateSummaryMonth(THistoryStore& store, int year, int month, const TClimateUnits& units);
// The summary of a year, one line per month.
std::string ClimateSummaryYear(THistoryStore& store, int year, const TClimateUnits& units);

// The station the summaries are of, for the header lines above them.
struct TClimateStation {
    std::string Name;
    double ElevationFeet = 0;
    bool HasPosition = false;
    double Latitude = 0, Longitude = 0; // degrees, north and east positive
};
// "NAME: ...", "ELEV: ...  LAT: ...  LONG: ..." (elevation in the owner's distance
// unit: metres with the metric temperature) and a blank line.
std::string ClimateStationHeader(const TClimateStation& station, const TClimateUnits& units);
