// The station's records: all time and per calendar month (the highest and
// lowest temperature, the wettest day, the highest gust ...), each with its
// time, folded from the days THighLows holds. And the watch that notices a
// record broken during the running day: it is said in the log at Info and
// given to whoever listens (the page, the alarms).
#pragma once

#include "uEvent.h"
#include "uHistoryHighLow.h"

#include <array>
#include <string>
#include <vector>

enum class THistoryRecordKind : int {
    TempHigh,     // highest outside temperature
    TempLow,      // lowest outside temperature
    WarmestNight, // highest daily low
    ColdestDay,   // lowest daily high
    HumHigh,
    HumLow,
    BarometerHigh,
    BarometerLow,
    WindSpeedHigh,
    GustHigh,
    RainRateHigh,
    RainDayHigh, // wettest day
    SolarHigh,
    UvHigh,
    Count
};
inline constexpr int kHistoryRecordKindCount = static_cast<int>(THistoryRecordKind::Count);

struct THistoryRecordKindInfo {
    THistoryRecordKind Kind;
    const char* Name;    // "temp_out_high", "rain_day_high" ...
    const char* Caption; // "Highest temperature"
    const char* Unit;
};
const THistoryRecordKindInfo& HistoryRecordKindInfo(THistoryRecordKind kind);

struct THistoryRecordValue {
    THistoryRecordKind Kind = THistoryRecordKind::TempHigh;
    double Value = kHistoryNoData;
    int64_t Time = 0; // when it happened (for a day's value: that day's extreme's time or the day's end)
    int64_t Day = 0;  // its local day
    double Dir = kHistoryNoData; // a gust's direction
    bool Has() const { return HistoryHasValue(Value); }
};

struct THistoryRecordTable {
    std::array<THistoryRecordValue, kHistoryRecordKindCount> AllTime{};
    std::array<std::array<THistoryRecordValue, kHistoryRecordKindCount>, 12> Months{}; // January first
};

// The records of the days fromDay..toDay (all the store holds by default).
THistoryRecordTable HistoryRecords(THighLows& highLows, int64_t fromDay = INT64_MIN,
                                   int64_t toDay = INT64_MAX);
// True when value beats record as the kind counts (higher, or lower for the lows).
bool HistoryRecordBeats(THistoryRecordKind kind, double value, double record);
// The kind's value on one day (NaN: none).
THistoryRecordValue HistoryRecordOfDay(THistoryRecordKind kind, const THighLowDay& day);

struct THistoryRecordBroken {
    THistoryRecordKind Kind = THistoryRecordKind::TempHigh;
    bool Month = false; // the calendar month's record (false: all time)
    THistoryRecordValue Now;
    THistoryRecordValue Before; // the record it broke
};

class THistoryRecordWatch {
public:
    explicit THistoryRecordWatch(THighLows& highLows) : mHighLows(highLows) {}

    // Compares the running day (the local day of nowUtc) with the records of the
    // days before it. Each record broken is said once, and again when broken
    // further. Gives what was newly broken.
    std::vector<THistoryRecordBroken> Check(int64_t nowUtc);
    // The records the running day has broken so far.
    const std::vector<THistoryRecordBroken>& Today() const { return mToday; }

    TEvent<const THistoryRecordBroken&> OnRecordBroken;

private:
    THighLows& mHighLows;
    int64_t mDay = INT64_MIN;
    // The records of the days before mDay, made once a day.
    THistoryRecordTable mBefore;
    std::vector<THistoryRecordBroken> mToday;
};
