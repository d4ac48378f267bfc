// The unit enumerations the settings hold and the conversions between their
// members. Ordinal 0 is always the console's own unit; the ordinals are stored
// in the settings file and must never change.
#pragma once

#include "uClock.h"

#include <cstdint>

enum TUnitsTemp : uint8_t { utFahrenheit = 0, utCelsius = 1 };
enum TUnitsWind : uint8_t { uwMph = 0, uwFps = 1, uwKmh = 2, uwMps = 3, uwKnots = 4 };
// Compass points are numbered 0 (N), 1 (NNE) ... clockwise to 15 (NNW).
enum TUnitsWindDir : uint8_t { udDegrees = 0, udCompass = 1 };
enum TUnitsBarometer : uint8_t { ubInHg = 0, ubMillibar = 1, ubHectoPascal = 2, ubMmHg = 3 };
enum TUnitsRain : uint8_t { urInches = 0, urMillimeters = 1 };
enum TUnitsRainRate : uint8_t {
    urrInchPerHour = 0,
    urrInchPerMinute = 1,
    urrMmPerHour = 2,
    urrMmPerMinute = 3
};
enum TUnitsDistance : uint8_t { udsFeet = 0, udsMeters = 1 };
// The console's leaf-wetness index is 0 to 15.
enum TUnitsLeafWetness : uint8_t { ulwIndex = 0, ulwPercent = 1 };
enum TUnitsDateTime : uint8_t { utzLocal = 0, utzUtc = 1 };

// Every operation takes (value, from, to). Equal units return the value
// untouched. An ordinal outside its enumeration is a programming error: it is
// reported through ReportBug ("TConvertUtils.<Operation>", "unhandled units of
// measure") and the value comes back unconverted. Nothing is thrown.
class TConvertUtils {
public:
    TConvertUtils() = delete;

    static float Temp(float value, TUnitsTemp from, TUnitsTemp to);
    // Through mph, except km/h <-> m/s which convert directly. The stored factor
    // pairs are not exact reciprocals (10 mph -> km/h -> mph gives 9.999996).
    static float Wind(float value, TUnitsWind from, TUnitsWind to);
    static uint16_t WindDir(uint16_t value, TUnitsWindDir from, TUnitsWindDir to);
    static float Barometer(float value, TUnitsBarometer from, TUnitsBarometer to);
    static float Rain(float value, TUnitsRain from, TUnitsRain to);
    static float RainRate(float value, TUnitsRainRate from, TUnitsRainRate to);
    // Integer arithmetic, truncated, kept to 8 bits.
    static uint8_t LeafWetness(uint8_t value, TUnitsLeafWetness from, TUnitsLeafWetness to);
    static float Distance(float value, TUnitsDistance from, TUnitsDistance to);
    // Local time <-> UTC under the current zone rules.
    static TDateTime DateTime(TDateTime value, TUnitsDateTime from, TUnitsDateTime to);
};
