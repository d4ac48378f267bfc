// The weather values an archive record holds, as the history store keeps them:
// one column each, in console units (°F, inHg, mph, inches, %, W/m², degrees),
// NULL where the console had no reading. On disk every value is a whole number
// at the console's own resolution (tenths of a degree, thousandths of an inch
// of mercury ...), which keeps a year of 5-minute records small; rain is in
// micrometres and directions in tenths of a degree, so that both are exact.
#pragma once

#include "uArchiveSeed.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

enum class THistoryField : int {
    TempOut,
    TempOutHigh,
    TempOutLow,
    TempIn,
    Barometer,
    HumOut,
    HumIn,
    Rain,
    RainRateHigh,
    WindSpeed,
    WindSpeedHigh,
    WindDir,
    WindDirHigh,
    WindSamples,
    Solar,
    SolarHigh,
    UvIndex,
    UvHigh,
    Et,
    ExtraRad,
    Forecast,
    ExtraTemp1,
    ExtraTemp2,
    ExtraTemp3,
    ExtraTemp4,
    ExtraTemp5,
    ExtraTemp6,
    ExtraTemp7,
    ExtraHum1,
    ExtraHum2,
    ExtraHum3,
    ExtraHum4,
    ExtraHum5,
    ExtraHum6,
    ExtraHum7,
    SoilTemp1,
    SoilTemp2,
    SoilTemp3,
    SoilTemp4,
    LeafTemp1,
    LeafTemp2,
    LeafTemp3,
    LeafTemp4,
    SoilMoisture1,
    SoilMoisture2,
    SoilMoisture3,
    SoilMoisture4,
    LeafWetness1,
    LeafWetness2,
    LeafWetness3,
    LeafWetness4,
    Count
};

inline constexpr int kHistoryFieldCount = static_cast<int>(THistoryField::Count);

// The values of one record, indexed by field; NaN is "no data".
using THistoryValues = std::array<double, kHistoryFieldCount>;

inline constexpr double kHistoryNoData = std::numeric_limits<double>::quiet_NaN();
inline bool HistoryHasValue(double v) {
    return !std::isnan(v);
}

struct THistoryFieldInfo {
    THistoryField Field;
    const char* Column; // the column's name, also the field's name in vpctl and JSON
    const char* Unit;   // console unit: "F", "inHg", "mph", "in", "in/h", "%", "deg", "W/m2", "cb", ""
    int Scale;          // stored as round(value * Scale)
    bool Daily;         // kept in the daily summaries
};

const THistoryFieldInfo& HistoryFieldInfo(THistoryField field);
// By column name (case-insensitive); none for an unknown name.
std::optional<THistoryField> HistoryFieldByName(std::string_view name);

// A decoded archive record and the store's form of it. Readings outside their
// kind's valid range become "no data", and "no data" becomes the kind's no-data
// value again on the way back, so the two convert without loss.
THistoryValues HistoryValuesOf(const TArchiveSample& sample);
TArchiveSample ArchiveSampleOf(int64_t utcSeconds, int interval, const THistoryValues& values);
