// The valid range of every kind of reading. A reading is present exactly when it
// lies inside its kind's range; code that has no reading stores the kind's
// NoData value, which always lies outside. The same records say whether a change
// of the value is shown as a rise or fall and at how many decimals two readings
// count as equal.
#pragma once

#include <cstdint>

struct TIntRange {
    int32_t NoData;
    bool Comparable;
    int32_t Min;
    int32_t Max;
};

struct TSingleRange {
    int32_t NoData;
    bool Comparable;
    float Min;
    float Max;
    uint8_t Precision; // decimals
};

struct TDoubleRange {
    int32_t NoData;
    bool Comparable;
    double Min;
    double Max;
    uint8_t Precision; // decimals
};

// Units: °F, inHg, mph, inches, feet, W/m², days (TDateTime).
inline constexpr TIntRange RangePercent{255, true, 0, 100};
inline constexpr TIntRange RangeHumidity{255, true, 0, 100};
inline constexpr TSingleRange RangeTemperature{65535, true, -90.0f, 150.0f, 1};
inline constexpr TSingleRange RangeWindSpeed{255, true, 0.0f, 254.0f, 1};
inline constexpr TIntRange RangeWindDir{65535, false, 0, 360};
inline constexpr TSingleRange RangeBarometer{0, true, 20.0f, 32.5f, 3};
inline constexpr TSingleRange RangeRain{0, true, 0.0f, 200.0f, 3};
inline constexpr TSingleRange RangeRainRate{0, true, 0.0f, 100.0f, 4};
inline constexpr TSingleRange RangeUv{255, true, 0.0f, 15.0f, 1};
inline constexpr TIntRange RangeSolar{65535, true, 0, 1800};
inline constexpr TSingleRange RangeSoilMoisture{255, true, 0.0f, 200.0f, 1};
// The console's leaf wetness index runs 0 (dry) to 15 (wet); anything above is no data.
inline constexpr TIntRange RangeLeafWetness{255, true, 0, 15};
inline constexpr TSingleRange RangeElevation{2147483647, true, -2147483648.0f, 2147483648.0f, 2};
inline constexpr TIntRange RangeBarTrend{127, true, -60, 80};
inline constexpr TSingleRange RangeVoltage{255, true, 0.0f, 30.0f, 2};
inline constexpr TDoubleRange RangeStormDate{0, false, 28045.0, 55115.0, 8}; // 12 Oct 1976 .. 23 Nov 2050
inline constexpr TDoubleRange RangeTimeOfDay{-1, false, 0.0, 1.0, 8};
inline constexpr TIntRange RangeBattery{127, false, -10, 10};
// The repeater battery bits share their byte with leaf wetness 4: a station without
// that sensor sends 0xFF there, which means no data, not eight low batteries.
inline constexpr TIntRange RangeRepeaterBattery{255, false, 0, 254};
inline constexpr TIntRange RangeForecastIcon{255, false, 0, 31};
inline constexpr TIntRange RangeForecastRule{255, false, 0, 197};

// Inline: every reading of every packet is looked at here, several times.
inline bool InRange(const TIntRange& range, int64_t value) {
    return range.Min <= value && value <= range.Max;
}

inline bool InRange(const TSingleRange& range, double value) {
    return static_cast<double>(range.Min) <= value && value <= static_cast<double>(range.Max);
}

inline bool InRange(const TDoubleRange& range, double value) {
    return range.Min <= value && value <= range.Max;
}

// How a reading moved since the previous one, for the risen/fallen marks.
enum TReadingChange : int {
    rcEqual = 0, // equal at the range's precision
    rcRisen = 1,
    rcFallen = 2,
    rcNotComparable = 3, // the kind is never shown as rising or falling
    rcCurrentInvalid = 4,
    rcPreviousInvalid = 5,
};

int CompareReadings(const TIntRange& range, int64_t current, int64_t previous);
int CompareReadings(const TSingleRange& range, double current, double previous);
int CompareReadings(const TDoubleRange& range, double current, double previous);
