// The quantities whose highs and lows the history tells, and one station-local
// day's extremes and totals of them: what the store keeps per day (one row each,
// so that ten years are a few thousand rows to read) and what the highs and lows
// of any period are folded from.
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
