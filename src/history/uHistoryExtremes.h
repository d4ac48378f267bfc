// The quantities whose highs and lows the history tells, one station-local day's
// extremes and totals of them, and a run of days' summary: what the store keeps
// per day and per calendar month (one row each, so that ten years are a few
// thousand rows, or a hundred and twenty, to read) and what the highs and lows of
// any period are folded from.
#pragma once

#include "uHistoryFields.h"

#include <array>
#include <cstdint>

struct THistoryDay;

enum class THighLowQuantity : int {
    TempOut,
    DewPoint,
    HumOut,
    Barometer,
    WindSpeed,
    WindGust,
    WindChill,
    HeatIndex,
    RainRate,
    Solar,
    Uv,
    Count
};
inline constexpr int kHighLowQuantityCount = static_cast<int>(THighLowQuantity::Count);

struct THighLowQuantityInfo {
    THighLowQuantity Quantity;
    const char* Name;    // in JSON and vpctl: "temp_out", "wind_gust" ...
    const char* Caption; // "Outside temperature"
    const char* Unit;    // console unit, as the store's fields say it
    bool High;           // a high is kept
    bool Low;            // a low is kept
    bool FromRecords;    // worked out from the archive records' readings (no column of its own)
};
const THighLowQuantityInfo& HighLowQuantityInfo(THighLowQuantity q);

// One extreme: the value and the time (Unix seconds, the end of the archive
// interval that held it first). Dir is the direction of a gust (degrees), NaN
// elsewhere.
struct THighLowExtreme {
    double Value = kHistoryNoData;
    int64_t Time = 0;
    double Dir = kHistoryNoData;
    bool Has() const { return HistoryHasValue(Value); }
};

// One station-local day's extremes and totals.
struct THighLowDay {
    int64_t Day = 0; // days since 1970-01-01 (local)
    std::array<THighLowExtreme, kHighLowQuantityCount> High{}, Low{};
    double Rain = 0, Et = 0;
    bool HasRain = false, HasEt = false;
    bool HasData = false;
};

// The thresholds of the day counts, in console units (the usual ones of the
// climate summaries).
struct THighLowCounts {
    int HighAtLeast90 = 0; // days whose high was 90 °F or more
    int HighAtMost32 = 0;  // days that stayed at or below freezing
    int LowAtMost32 = 0;   // days with frost
    int LowAtMost0 = 0;
    int RainAtLeast001 = 0; // days with 0.01 in of rain or more
    int RainAtLeast01 = 0;
};

// The highs, lows, totals and day counts of a run of days (a period asked for,
// or one calendar month as the store keeps it).
struct THighLowSummary {
    int64_t FromDay = 0, ToDay = 0; // inclusive, local
    int Days = 0;                   // days with data
    std::array<THighLowExtreme, kHighLowQuantityCount> High{}, Low{};
    double Rain = 0, Et = 0;
    bool HasRain = false, HasEt = false;
    bool FromRecordsIncluded = false; // dew point, wind chill and heat index are in it
    THighLowCounts Counts;
};

// The higher (or lower) of two extremes; the earlier one on a tie.
void TakeHighLowHigh(THighLowExtreme& into, const THighLowExtreme& e);
void TakeHighLowLow(THighLowExtreme& into, const THighLowExtreme& e);

// One daily summary row of a field into its day's extremes and totals.
void AddDailySummary(THighLowDay& day, const THistoryDay& row);

// Dew point, wind chill and heat index of one record's readings (console units,
// to a tenth), NaN where a reading is missing or outside a formula's domain.
struct THistoryDerived {
    double DewPoint = kHistoryNoData, WindChill = kHistoryNoData, HeatIndex = kHistoryNoData;
};
THistoryDerived HistoryDerivedOf(double tempOut, double humOut, double windSpeed);
// The derived values of one record into its day's extremes.
void AddDerived(THighLowDay& day, const THistoryDerived& d, int64_t time);
