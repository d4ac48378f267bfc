#include "uHistoryHighLow.h"

#include "uWxUtilsUS.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

using F = THistoryField;
using Q = THighLowQuantity;

constexpr THighLowQuantityInfo kQuantities[] = {
    {Q::TempOut, "temp_out", "Outside temperature", "F", true, true, false},
    {Q::DewPoint, "dew_point", "Dew point", "F", true, true, true},
    {Q::HumOut, "hum_out", "Outside humidity", "%", true, true, false},
    {Q::Barometer, "barometer", "Barometer", "inHg", true, true, false},
    {Q::WindSpeed, "wind_speed", "Wind speed", "mph", true, false, false},
    {Q::WindGust, "wind_gust", "Wind gust", "mph", true, false, false},
    {Q::WindChill, "wind_chill", "Wind chill", "F", false, true, true},
    {Q::HeatIndex, "heat_index", "Heat index", "F", true, false, true},
    {Q::RainRate, "rain_rate", "Rain rate", "in/h", true, false, false},
    {Q::Solar, "solar", "Solar radiation", "W/m2", true, false, false},
    {Q::Uv, "uv_index", "UV index", "", true, false, false},
};
static_assert(sizeof kQuantities / sizeof kQuantities[0] == kHighLowQuantityCount);

const char* const kPeriodNames[] = {"today", "yesterday", "week", "month", "year", "rainyear", "all"};

// Periods of up to this many days get the quantities worked out from the records.
constexpr int64_t kRecordDays = 8;

size_t I(Q q) {
    return static_cast<size_t>(q);
}
size_t I(F f) {
    return static_cast<size_t>(f);
}

} // namespace

void TakeHighLowHigh(THighLowExtreme& into, const THighLowExtreme& e) {
    if (!e.Has())
        return;
    if (!into.Has() || e.Value > into.Value || (e.Value == into.Value && e.Time < into.Time))
        into = e;
}
void TakeHighLowLow(THighLowExtreme& into, const THighLowExtreme& e) {
    if (!e.Has())
        return;
    if (!into.Has() || e.Value < into.Value || (e.Value == into.Value && e.Time < into.Time))
        into = e;
}

void AddDailySummary(THighLowDay& d, const THistoryDay& s) {
    const THighLowExtreme max{s.Max, s.MaxTime, kHistoryNoData};
    const THighLowExtreme min{s.Min, s.MinTime, kHistoryNoData};
    switch (s.Field) {
    case F::TempOut:
    case F::TempOutHigh:
    case F::TempOutLow:
        // The interval's own high and low as well as its mean reading: a
        // station without the former still has its extremes.
        if (s.Field != F::TempOutLow)
            TakeHighLowHigh(d.High[I(Q::TempOut)], max);
        if (s.Field != F::TempOutHigh)
            TakeHighLowLow(d.Low[I(Q::TempOut)], min);
        break;
    case F::HumOut:
        TakeHighLowHigh(d.High[I(Q::HumOut)], max);
        TakeHighLowLow(d.Low[I(Q::HumOut)], min);
        break;
    case F::Barometer:
        TakeHighLowHigh(d.High[I(Q::Barometer)], max);
        TakeHighLowLow(d.Low[I(Q::Barometer)], min);
        break;
    case F::WindSpeed:
        TakeHighLowHigh(d.High[I(Q::WindSpeed)], max);
        TakeHighLowHigh(d.High[I(Q::WindGust)], max);
        break;
    case F::WindSpeedHigh:
        TakeHighLowHigh(d.High[I(Q::WindGust)], max);
        break;
    case F::RainRateHigh:
        TakeHighLowHigh(d.High[I(Q::RainRate)], max);
        break;
    case F::Solar:
    case F::SolarHigh:
        TakeHighLowHigh(d.High[I(Q::Solar)], max);
        break;
    case F::UvIndex:
    case F::UvHigh:
        TakeHighLowHigh(d.High[I(Q::Uv)], max);
        break;
    case F::Rain:
        d.Rain = s.Sum, d.HasRain = true;
        break;
    case F::Et:
        d.Et = s.Sum, d.HasEt = true;
        break;
    default:
        return; // not a field the highs and lows are made of
    }
    d.HasData = true;
}

THistoryDerived HistoryDerivedOf(double t, double h, double w) {
    THistoryDerived d;
    try {
        if (HistoryHasValue(t) && HistoryHasValue(h) && h >= 1 && h <= 100) {
            const auto rh = static_cast<uint8_t>(std::lround(h));
            d.DewPoint = std::round(TWxUtilsUS::DewPoint(rh, vfSonntag, t) * 10) / 10;
            d.HeatIndex = std::round(TWxUtilsUS::HeatIndex(rh, t) * 10) / 10;
        }
        if (HistoryHasValue(t) && HistoryHasValue(w))
            d.WindChill = std::round(TWxUtilsUS::WindChill(t, w) * 10) / 10;
    } catch (const EWxDomainError&) {
        // A reading outside a formula's domain has no derived value.
    }
    return d;
}

void AddDerived(THighLowDay& day, const THistoryDerived& d, int64_t time) {
    TakeHighLowHigh(day.High[I(Q::DewPoint)], {d.DewPoint, time, kHistoryNoData});
    TakeHighLowLow(day.Low[I(Q::DewPoint)], {d.DewPoint, time, kHistoryNoData});
    TakeHighLowLow(day.Low[I(Q::WindChill)], {d.WindChill, time, kHistoryNoData});
    TakeHighLowHigh(day.High[I(Q::HeatIndex)], {d.HeatIndex, time, kHistoryNoData});
}

const char* HighLowPeriodName(THighLowPeriod period) {
    return kPeriodNames[static_cast<int>(period)];
}

std::optional<THighLowPeriod> HighLowPeriodByName(std::string_view name) {
    for (int i = 0; i <= static_cast<int>(THighLowPeriod::All); ++i)
        if (name == kPeriodNames[i])
            return static_cast<THighLowPeriod>(i);
    return std::nullopt;
}

const THighLowQuantityInfo& HighLowQuantityInfo(THighLowQuantity q) {
    return kQuantities[static_cast<int>(q)];
}

void FoldHighLowDay(THighLowSummary& s, const THighLowDay& d) {
    if (!d.HasData)
        return;
    ++s.Days;
    for (size_t i = 0; i < static_cast<size_t>(kHighLowQuantityCount); ++i) {
        TakeHighLowHigh(s.High[i], d.High[i]);
        TakeHighLowLow(s.Low[i], d.Low[i]);
    }
    if (d.HasRain)
        s.Rain += d.Rain, s.HasRain = true;
    if (d.HasEt)
        s.Et += d.Et, s.HasEt = true;
    const THighLowExtreme& hi = d.High[I(Q::TempOut)];
    const THighLowExtreme& lo = d.Low[I(Q::TempOut)];
    THighLowCounts& c = s.Counts;
    c.HighAtLeast90 += hi.Has() && hi.Value >= 90;
    c.HighAtMost32 += hi.Has() && hi.Value <= 32;
    c.LowAtMost32 += lo.Has() && lo.Value <= 32;
    c.LowAtMost0 += lo.Has() && lo.Value <= 0;
    c.RainAtLeast001 += d.HasRain && d.Rain >= 0.01 - 1e-9;
    c.RainAtLeast01 += d.HasRain && d.Rain >= 0.1 - 1e-9;
}

void FoldHighLowSummary(THighLowSummary& s, const THighLowSummary& p) {
    if (p.Days == 0)
        return;
    s.Days += p.Days;
    for (size_t i = 0; i < static_cast<size_t>(kHighLowQuantityCount); ++i) {
        TakeHighLowHigh(s.High[i], p.High[i]);
        TakeHighLowLow(s.Low[i], p.Low[i]);
    }
    if (p.HasRain)
        s.Rain += p.Rain, s.HasRain = true;
    if (p.HasEt)
        s.Et += p.Et, s.HasEt = true;
    THighLowCounts& c = s.Counts;
    c.HighAtLeast90 += p.Counts.HighAtLeast90;
    c.HighAtMost32 += p.Counts.HighAtMost32;
    c.LowAtMost32 += p.Counts.LowAtMost32;
    c.LowAtMost0 += p.Counts.LowAtMost0;
    c.RainAtLeast001 += p.Counts.RainAtLeast001;
    c.RainAtLeast01 += p.Counts.RainAtLeast01;
}

namespace {
// The live extremes into a day or a summary: values and times only, no day counted.
template <class T> void FoldLive(T& into, const THighLowDay& live, bool fromRecords) {
    for (int i = 0; i < kHighLowQuantityCount; ++i) {
        if (kQuantities[i].FromRecords && !fromRecords)
            continue;
        TakeHighLowHigh(into.High[static_cast<size_t>(i)], live.High[static_cast<size_t>(i)]);
        TakeHighLowLow(into.Low[static_cast<size_t>(i)], live.Low[static_cast<size_t>(i)]);
    }
}
} // namespace

void THighLows::AddLive(const THighLowLive& v) {
    const int64_t day = THistoryStore::LocalDayOf(v.Time + 1);
    if (!mHasLive || day != mLive.Day) {
        mLive = THighLowDay{};
        mLive.Day = day;
        mHasLive = true;
    }
    auto both = [&](Q q, double value) {
        TakeHighLowHigh(mLive.High[I(q)], {value, v.Time, kHistoryNoData});
        TakeHighLowLow(mLive.Low[I(q)], {value, v.Time, kHistoryNoData});
    };
    both(Q::TempOut, v.TempOut);
    both(Q::HumOut, v.HumOut);
    both(Q::Barometer, v.Barometer);
    both(Q::DewPoint, v.DewPoint);
    TakeHighLowHigh(mLive.High[I(Q::WindGust)], {v.WindSpeed, v.Time, v.WindDir});
    TakeHighLowHigh(mLive.High[I(Q::RainRate)], {v.RainRate, v.Time, kHistoryNoData});
    TakeHighLowHigh(mLive.High[I(Q::Solar)], {v.Solar, v.Time, kHistoryNoData});
    TakeHighLowHigh(mLive.High[I(Q::Uv)], {v.Uv, v.Time, kHistoryNoData});
    TakeHighLowLow(mLive.Low[I(Q::WindChill)], {v.WindChill, v.Time, kHistoryNoData});
    TakeHighLowHigh(mLive.High[I(Q::HeatIndex)], {v.HeatIndex, v.Time, kHistoryNoData});
}

THighLows::THighLows(THistoryStore& store, int rainSeasonStart, int weekStart)
    : mStore(store), mRainSeasonStart(std::clamp(rainSeasonStart, 1, 12)),
      mWeekStart(std::clamp(weekStart, 0, 6)) {}

void THighLows::SetRainSeasonStart(int month) {
    mRainSeasonStart = std::clamp(month, 1, 12);
}

void THighLows::Invalidate() {
    mLoaded = false;
    mDays.clear();
    mHeld.clear();
    mMonths.clear();
}

const THighLowSummary& THighLows::Month(int64_t month, int64_t lastWanted) {
    auto at = mMonths.find(month);
    if (at == mMonths.end()) {
        // This month and the following ones not held yet, in one query.
        int64_t last = month;
        while (last + 1 <= lastWanted && !mMonths.count(last + 1))
            ++last;
        for (int64_t m = month; m <= last; ++m) {
            THighLowSummary empty;
            empty.FromDay = THistoryStore::MonthFirstDay(m);
            empty.ToDay = THistoryStore::MonthFirstDay(m + 1) - 1;
            mMonths[m] = empty;
        }
        for (const THighLowSummary& s :
             mStore.MonthExtremes(month, last).value_or(std::vector<THighLowSummary>{}))
            mMonths[THistoryStore::MonthOfDay(s.FromDay)] = s;
        at = mMonths.find(month);
    }
    return at->second;
}

void THighLows::Forget(int64_t fromDay, int64_t toDay) {
    if (!mMonths.empty())
        mMonths.erase(mMonths.lower_bound(THistoryStore::MonthOfDay(fromDay)),
                      mMonths.upper_bound(THistoryStore::MonthOfDay(toDay)));
    for (int64_t d = std::max(fromDay, mFirstDay);
         d <= toDay && d - mFirstDay < static_cast<int64_t>(mHeld.size()); ++d)
        mHeld[static_cast<size_t>(d - mFirstDay)] = false;
}

void THighLows::RecordsAdded(int64_t oldestAdded) {
    if (!mLoaded || mDays.empty())
        return;
    const int64_t day = THistoryStore::LocalDayOf(oldestAdded);
    if (day < mFirstDay)
        Invalidate();
    else
        Forget(day, THistoryStore::LocalDayOf(mNewestSeen));
}

void THighLows::Hold(int64_t fromDay, int64_t toDay) {
    fromDay = std::max(fromDay, mFirstDay);
    toDay = std::min(toDay, mFirstDay + static_cast<int64_t>(mDays.size()) - 1);
    // Each run of days not held yet is read in one query.
    for (int64_t d = fromDay; d <= toDay;) {
        if (mHeld[static_cast<size_t>(d - mFirstDay)]) {
            ++d;
            continue;
        }
        int64_t end = d;
        while (end + 1 <= toDay && !mHeld[static_cast<size_t>(end + 1 - mFirstDay)])
            ++end;
        LoadDays(d, end);
        for (int64_t k = d; k <= end; ++k)
            mHeld[static_cast<size_t>(k - mFirstDay)] = true;
        d = end + 1;
    }
}

void THighLows::LoadDays(int64_t fromDay, int64_t toDay) {
    for (int64_t d = fromDay; d <= toDay; ++d) {
        THighLowDay& day = mDays[static_cast<size_t>(d - mFirstDay)];
        day = THighLowDay{};
        day.Day = d;
    }
    if (const auto extremes = mStore.DayExtremes(fromDay, toDay)) {
        for (const THighLowDay& e : *extremes)
            if (e.Day >= fromDay && e.Day <= toDay)
                mDays[static_cast<size_t>(e.Day - mFirstDay)] = e;
        return;
    }
    // A file of an older Brevio opened for reading: its per-field summaries.
    static const std::vector<F> kFields{F::TempOut,      F::TempOutHigh, F::TempOutLow,    F::HumOut,
                                        F::Barometer,    F::WindSpeed,   F::WindSpeedHigh, F::Rain,
                                        F::RainRateHigh, F::Solar,       F::SolarHigh,     F::UvIndex,
                                        F::UvHigh,       F::Et};
    for (const THistoryDay& s : mStore.DailySummaries(fromDay, toDay, kFields)) {
        if (s.Day < fromDay || s.Day > toDay || s.Count == 0)
            continue;
        AddDailySummary(mDays[static_cast<size_t>(s.Day - mFirstDay)], s);
    }
}

void THighLows::Refresh() {
    const auto newest = mStore.NewestTime();
    const auto oldest = mStore.OldestTime();
    if (!newest || !oldest) {
        Invalidate();
        mLoaded = true;
        mNewestSeen = mOldestSeen = 0;
        return;
    }
    const int64_t last = THistoryStore::LocalDayOf(*newest);
    const int64_t first = THistoryStore::LocalDayOf(*oldest);
    if (!mLoaded || mDays.empty() || *oldest < mOldestSeen) {
        // Room for every day; each is read when a question first needs it.
        Invalidate();
        mFirstDay = first;
        mDays.resize(static_cast<size_t>(last - first + 1));
        mHeld.assign(mDays.size(), false);
        for (size_t i = 0; i < mDays.size(); ++i)
            mDays[i].Day = first + static_cast<int64_t>(i);
    } else if (*newest != mNewestSeen) {
        // The day of the newest record held may have grown, and days after it come.
        const int64_t from = THistoryStore::LocalDayOf(mNewestSeen);
        const size_t size = static_cast<size_t>(std::max<int64_t>(last - mFirstDay + 1, 0));
        if (size > mDays.size()) {
            const size_t old = mDays.size();
            mDays.resize(size);
            mHeld.resize(size, false);
            for (size_t i = old; i < size; ++i)
                mDays[i].Day = mFirstDay + static_cast<int64_t>(i);
        }
        Forget(from, last);
    }
    mLoaded = true;
    mNewestSeen = *newest;
    mOldestSeen = *oldest;
}

const std::vector<THighLowDay>& THighLows::AllDays() {
    Refresh();
    if (!mDays.empty())
        Hold(mFirstDay, mFirstDay + static_cast<int64_t>(mDays.size()) - 1);
    return mDays;
}

THighLowDay THighLows::Day(int64_t day) {
    Refresh();
    if (!mDays.empty())
        Hold(day, day);
    THighLowDay out;
    out.Day = day;
    if (day >= mFirstDay && day < mFirstDay + static_cast<int64_t>(mDays.size()))
        out = mDays[static_cast<size_t>(day - mFirstDay)];
    if (mHasLive && mLive.Day == day)
        FoldLive(out, mLive, mStore.HasDayExtremes());
    return out;
}

void THighLows::PeriodDays(THighLowPeriod period, int64_t today, int64_t& fromDay, int64_t& toDay) {
    int y = 0, m = 0, d = 0;
    THistoryStore::CivilDate(today, y, m, d);
    fromDay = toDay = today;
    switch (period) {
    case THighLowPeriod::Today:
        break;
    case THighLowPeriod::Yesterday:
        fromDay = toDay = today - 1;
        break;
    case THighLowPeriod::Week: {
        // Day 0 (1970-01-01) was a Thursday.
        const int64_t weekday = ((today + 4) % 7 + 7) % 7;
        fromDay = today - ((weekday - mWeekStart) % 7 + 7) % 7;
        break;
    }
    case THighLowPeriod::Month:
        fromDay = THistoryStore::DayNumber(y, m, 1);
        break;
    case THighLowPeriod::Year:
        fromDay = THistoryStore::DayNumber(y, 1, 1);
        break;
    case THighLowPeriod::RainYear:
        fromDay = THistoryStore::DayNumber(m >= mRainSeasonStart ? y : y - 1, mRainSeasonStart, 1);
        break;
    case THighLowPeriod::All:
        Refresh();
        fromDay = mDays.empty() ? today : std::min(mFirstDay, today);
        break;
    }
}

THighLowSummary THighLows::Period(THighLowPeriod period, int64_t nowUtc) {
    int64_t from = 0, to = 0;
    PeriodDays(period, THistoryStore::LocalDayOf(nowUtc + 1), from, to);
    return Days(from, to);
}

THighLowSummary THighLows::Days(int64_t fromDay, int64_t toDay) {
    Refresh();
    THighLowSummary s;
    s.FromDay = fromDay;
    s.ToDay = toDay;
    const int64_t lo = std::max(fromDay, mFirstDay);
    const int64_t hi = std::min(toDay, mFirstDay + static_cast<int64_t>(mDays.size()) - 1);
    // Whole months before the newest record's month come from the store's month
    // rows (their days need not be read); the rest day by day.
    const bool months = mStore.HasDayExtremes();
    const int64_t openMonth = THistoryStore::MonthOfDay(THistoryStore::LocalDayOf(mNewestSeen));
    for (int64_t d = lo; d <= hi;) {
        const int64_t month = THistoryStore::MonthOfDay(d);
        const int64_t end = THistoryStore::MonthFirstDay(month + 1) - 1;
        if (months && d == THistoryStore::MonthFirstDay(month) && end <= hi && month < openMonth) {
            FoldHighLowSummary(s, Month(month, THistoryStore::MonthOfDay(hi)));
        } else {
            const int64_t last = std::min(end, hi);
            Hold(d, last);
            for (int64_t k = d; k <= last; ++k)
                FoldHighLowDay(s, mDays[static_cast<size_t>(k - mFirstDay)]);
        }
        d = end + 1;
    }
    if (mStore.HasDayExtremes())
        s.FromRecordsIncluded = true;
    else if (toDay - fromDay + 1 <= kRecordDays)
        AddFromRecords(s, fromDay, toDay);
    FillGustDirection(s.High[I(Q::WindGust)]);
    // The live packets after them (a live gust has its direction already).
    if (mHasLive && mLive.Day >= fromDay && mLive.Day <= toDay)
        FoldLive(s, mLive, s.FromRecordsIncluded);
    return s;
}

void THighLows::AddFromRecords(THighLowSummary& s, int64_t fromDay, int64_t toDay) {
    s.FromRecordsIncluded = true;
    // A record stamped at a day's first second belongs to the day before it.
    const auto records =
        mStore.Records(THistoryStore::LocalDayStart(fromDay) + 1, THistoryStore::LocalDayStart(toDay + 1) + 1,
                       {F::TempOut, F::HumOut, F::WindSpeed});
    THighLowDay derived;
    for (const THistoryRecord& r : records) {
        const THistoryValues& v = r.Values;
        AddDerived(derived, HistoryDerivedOf(v[I(F::TempOut)], v[I(F::HumOut)], v[I(F::WindSpeed)]), r.Time);
    }
    FoldLive(s, derived, true);
}

void THighLows::FillGustDirection(THighLowExtreme& gust) {
    if (!gust.Has())
        return;
    const auto at = mStore.Records(gust.Time, gust.Time + 1, {F::WindSpeedHigh, F::WindDirHigh, F::WindDir});
    if (at.empty())
        return;
    const THistoryValues& v = at.front().Values;
    const double high = v[static_cast<size_t>(F::WindSpeedHigh)];
    // The gust came from the interval's highest wind when that is the value; from
    // its mean speed (and direction) when the console gave no high.
    gust.Dir = HistoryHasValue(high) && high == gust.Value ? v[static_cast<size_t>(F::WindDirHigh)]
                                                           : v[static_cast<size_t>(F::WindDir)];
}
