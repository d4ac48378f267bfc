// Highs and lows with their times, rain and ET totals and the day counts over
// the thresholds, for today, yesterday, this week, month, year, rain year and
// all time, in station-local days.
//
// A period is folded from the store's per-month rows for its whole months before
// the newest record's month and from its per-day rows for the rest (one row per
// day and per month, dew point, wind chill and heat index among them), so that
// even all time of ten years is a few hundred rows on a freshly opened store.
// Each day and month is read once, when a question first needs it, and then
// folded in memory (well under a millisecond); at each question the days from
// the newest one held to the store's newest record are read again, which keeps
// the running day current as records arrive, and RecordsAdded makes late records
// into older days (and their months) be read again. A file of an older Brevio
// opened for reading has only the per-field daily summaries: then dew point,
// wind chill and heat index are worked out from the archive records for periods
// of up to a week and left out of longer ones.
#pragma once

#include "uHistoryExtremes.h"
#include "uHistoryStore.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

enum class THighLowPeriod { Today, Yesterday, Week, Month, Year, RainYear, All };

const char* HighLowPeriodName(THighLowPeriod period); // "today", "rainyear" ...
std::optional<THighLowPeriod> HighLowPeriodByName(std::string_view name);

// The readings of one live packet (console units, NaN where there is none): between
// archive records they keep the running day's highs and lows current.
struct THighLowLive {
    int64_t Time = 0; // Unix seconds
    double TempOut = kHistoryNoData, HumOut = kHistoryNoData, Barometer = kHistoryNoData;
    double WindSpeed = kHistoryNoData, WindDir = kHistoryNoData; // the instant wind: a gust
    double RainRate = kHistoryNoData, Solar = kHistoryNoData, Uv = kHistoryNoData;
    double DewPoint = kHistoryNoData, WindChill = kHistoryNoData, HeatIndex = kHistoryNoData;
};

// Folds one day into a summary (extremes: the higher or lower value, the earlier
// time on a tie), and one summary (a month's) into another.
void FoldHighLowDay(THighLowSummary& into, const THighLowDay& day);
void FoldHighLowSummary(THighLowSummary& into, const THighLowSummary& part);

class THighLows {
public:
    // weekStart: 0 Sunday ... 6 Saturday; rainSeasonStart: the month (1 to 12)
    // the console's rain year begins with.
    explicit THighLows(THistoryStore& store, int rainSeasonStart = 1, int weekStart = 1);

    void SetRainSeasonStart(int month);
    int RainSeasonStart() const { return mRainSeasonStart; }

    // The period around nowUtc (which names "today").
    THighLowSummary Period(THighLowPeriod period, int64_t nowUtc);
    // The local days fromDay..toDay.
    THighLowSummary Days(int64_t fromDay, int64_t toDay);
    // The first and last local day of a period around the day today.
    void PeriodDays(THighLowPeriod period, int64_t today, int64_t& fromDay, int64_t& toDay);

    // A live packet of the running day; a packet of a new day starts it afresh.
    void AddLive(const THighLowLive& live);
    // The extremes of the live packets of the running day (HasData false: none).
    const THighLowDay& LiveDay() const { return mLive; }

    // Every day the store holds, oldest first, brought up to date (archive records only).
    const std::vector<THighLowDay>& AllDays();
    // One day (an empty one for a day without data), with the live packets when it is
    // the running day.
    THighLowDay Day(int64_t day);
    // Records were added at oldestAdded and later: days before the newest one
    // held are read again when they are among them (the newest are anyway).
    void RecordsAdded(int64_t oldestAdded);
    // Forgets what is held (after another program added records to the store).
    void Invalidate();

    THistoryStore& Store() { return mStore; }

private:
    void Refresh();
    // Reads the days fromDay..toDay from the daily summaries (within the room made).
    void LoadDays(int64_t fromDay, int64_t toDay);
    // Makes sure the days fromDay..toDay are read; Forget makes them be read again.
    void Hold(int64_t fromDay, int64_t toDay);
    void Forget(int64_t fromDay, int64_t toDay);
    void AddFromRecords(THighLowSummary& s, int64_t fromDay, int64_t toDay);
    // A whole month's summary (year * 12 + month - 1) from the store's month rows,
    // read with the months after it up to lastWanted that are not held yet.
    const THighLowSummary& Month(int64_t month, int64_t lastWanted);
    void FillGustDirection(THighLowExtreme& gust);

    THistoryStore& mStore;
    int mRainSeasonStart;
    int mWeekStart;
    std::vector<THighLowDay> mDays; // dense from mFirstDay on
    std::vector<bool> mHeld;        // mDays[i] has been read
    int64_t mFirstDay = 0;
    bool mLoaded = false;
    int64_t mNewestSeen = 0; // the newest record's time at the last refresh
    int64_t mOldestSeen = 0;
    std::map<int64_t, THighLowSummary> mMonths; // whole months read, by month
    THighLowDay mLive;                          // Day: the running day; High/Low only
    bool mHasLive = false;
};
