// One set of rules for how every reading looks: each operation takes a reading
// in the console's unit, checks it against its kind's valid range, converts it to
// the unit the caller names, formats the number and, on request, appends a blank
// and the unit label of the label tables. A reading outside its range gives the
// empty-value text alone.
//
// Numbers follow the decimal separator of a TFormatSettings: by default the
// user's regional formats (FormatSettings()); files and the Weather Underground
// query pass PointFormat(), which always writes a point.
//
// Number patterns: "0" is a digit always shown, "#" a digit shown only when it is
// not a trailing zero, "." the decimal separator ("0.#", "0.00#", "0.0000####").
// The number is rounded to the last digit the pattern allows, halves away from
// zero, as the reading reads in decimal (72.45 gives 72.5 with "0.#").
//
// Settings: the caller passes the user's units; the empty-value text (setting
// EmptyValueString, default "--") is handed over by the settings store through
// SetEmptyValueString.
#pragma once

#include "uClock.h"
#include "uConvert.h"
#include "uFormatSettings.h"

#include <cstdint>
#include <string>
#include <string_view>

class TWDisplayUtils {
public:
    TWDisplayUtils() = delete;

    static const std::string& EmptyValueString();
    static void SetEmptyValueString(const std::string& text);

    // Regional formats with the decimal separator forced to a point.
    static const TFormatSettings& PointFormat();

    // A double as the pattern says, with the separator of fs.
    static std::string FormatFloat(std::string_view pattern, double value,
                                   const TFormatSettings& fs = FormatSettings());
    // A single: rounded from its shortest decimal form, so a reading stored as
    // 72.45f counts as a half.
    static std::string FormatSingle(std::string_view pattern, float value,
                                    const TFormatSettings& fs = FormatSettings());

    static std::string HumidityStr(uint8_t value, bool withUnits);
    static std::string TempStr(float value, TUnitsTemp units, bool withUnits,
                               const TFormatSettings& fs = FormatSettings());
    static std::string WindStr(float value, TUnitsWind units, bool withUnits,
                               const TFormatSettings& fs = FormatSettings());
    static std::string WindDirStr(uint16_t value, TUnitsWindDir units, bool withUnits);
    // checkRange false formats any value (calibration offsets lie far outside the pressure range).
    static std::string BarometerStr(float value, TUnitsBarometer units, bool checkRange, bool withUnits,
                                    const TFormatSettings& fs = FormatSettings());
    static std::string RainStr(float value, TUnitsRain units, bool withUnits,
                               const TFormatSettings& fs = FormatSettings());
    static std::string RainRateStr(float value, TUnitsRainRate units, bool withUnits,
                                   const TFormatSettings& fs = FormatSettings());
    static std::string UvStr(float value, bool withUnits, const TFormatSettings& fs = FormatSettings());
    static std::string SolarStr(uint16_t value, bool withUnits);
    static std::string SoilMoistureStr(float value, bool withUnits,
                                       const TFormatSettings& fs = FormatSettings());
    static std::string LeafWetnessStr(uint8_t value, TUnitsLeafWetness units, bool withUnits);
    static std::string DistanceStr(float value, TUnitsDistance units, bool withUnits,
                                   const TFormatSettings& fs = FormatSettings());
    static std::string VoltsStr(float value, bool withUnits, const TFormatSettings& fs = FormatSettings());
    static std::string BarTrendStr(int8_t value);
    static std::string ForecastRuleStr(uint8_t value);
    static std::string ForecastIconStr(uint8_t value);
    static std::string BatteryStr(uint8_t bits);
    static std::string RepeaterBatteryStr(uint8_t bits);
    // Short date / short time of fs, or the empty-value text outside the storm-date
    // / time-of-day ranges.
    static std::string DateStr(TDateTime value, const TFormatSettings& fs = FormatSettings());
    static std::string TimeStr(TDateTime value, const TFormatSettings& fs = FormatSettings());
    // Long time of fs, no range check.
    static std::string LongTimeStr(TDateTime value, const TFormatSettings& fs = FormatSettings());

    // Unit labels. For the list-backed types the entry at the low seven bits of the
    // unit value; a missing entry is logged at Error and gives "".
    static std::string UnitsText(TUnitsTemp units);
    static std::string UnitsText(TUnitsWind units);
    static std::string UnitsText(TUnitsBarometer units);
    static std::string UnitsText(TUnitsRain units);
    static std::string UnitsText(TUnitsRainRate units);
    static std::string UnitsText(TUnitsDistance units);
    // Degrees: WindDirLabel; compass points: ""; anything else: "??".
    static std::string UnitsText(TUnitsWindDir units);
    // Percent: "%"; the index: "".
    static std::string UnitsText(TUnitsLeafWetness units);
};
