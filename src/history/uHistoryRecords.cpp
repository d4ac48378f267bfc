#include "uHistoryRecords.h"

#include "uClock.h"
#include "uDiagnostic.h"

#include <cmath>
#include <cstdio>

namespace {

using K = THistoryRecordKind;
using Q = THighLowQuantity;

constexpr THistoryRecordKindInfo kKinds[] = {
    {K::TempHigh, "temp_out_high", "Highest temperature", "F"},
    {K::TempLow, "temp_out_low", "Lowest temperature", "F"},
    {K::WarmestNight, "warmest_low", "Warmest night (highest low)", "F"},
    {K::ColdestDay, "coldest_high", "Coldest day (lowest high)", "F"},
    {K::HumHigh, "hum_out_high", "Highest humidity", "%"},
    {K::HumLow, "hum_out_low", "Lowest humidity", "%"},
    {K::BarometerHigh, "barometer_high", "Highest barometer", "inHg"},
    {K::BarometerLow, "barometer_low", "Lowest barometer", "inHg"},
    {K::WindSpeedHigh, "wind_speed_high", "Highest wind speed", "mph"},
    {K::GustHigh, "wind_gust_high", "Highest gust", "mph"},
    {K::RainRateHigh, "rain_rate_high", "Highest rain rate", "in/h"},
    {K::RainDayHigh, "rain_day_high", "Wettest day", "in"},
    {K::SolarHigh, "solar_high", "Highest solar radiation", "W/m2"},
    {K::UvHigh, "uv_index_high", "Highest UV index", ""},
};
static_assert(sizeof kKinds / sizeof kKinds[0] == kHistoryRecordKindCount);

bool IsLow(K k) {
    return k == K::TempLow || k == K::ColdestDay || k == K::HumLow || k == K::BarometerLow;
}

THistoryRecordValue Of(K kind, const THighLowExtreme& e, int64_t day) {
    THistoryRecordValue v;
    v.Kind = kind;
    if (!e.Has())
        return v;
    v.Value = e.Value;
    v.Time = e.Time;
    v.Day = day;
    v.Dir = e.Dir;
    return v;
}

void Take(THistoryRecordValue& into, const THistoryRecordValue& v) {
    if (!v.Has())
        return;
    if (!into.Has() || HistoryRecordBeats(v.Kind, v.Value, into.Value))
        into = v;
}

std::string Number(double v, const char* unit) {
    const std::string u = unit;
    const int decimals = u == "inHg" || u == "in" || u == "in/h" ? 2 : u == "%" || u == "W/m2" ? 0 : 1;
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

std::string LocalText(int64_t utc) {
    const TDateTime local = TRuntime::Clock().UtcToLocal(DateTimeOfUnix(utc));
    const int64_t secs = static_cast<int64_t>(std::llround((local - kUnixEpochDay) * 86400.0));
    const int64_t day = secs / 86400 - (secs % 86400 < 0);
    int y = 0, m = 0, d = 0;
    THistoryStore::CivilDate(day, y, m, d);
    const int64_t s = secs - day * 86400;
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d", y, m, d, static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60));
    return b;
}

} // namespace

const THistoryRecordKindInfo& HistoryRecordKindInfo(THistoryRecordKind kind) {
    return kKinds[static_cast<int>(kind)];
}

bool HistoryRecordBeats(THistoryRecordKind kind, double value, double record) {
    if (!HistoryHasValue(value))
        return false;
    if (!HistoryHasValue(record))
        return true;
    return IsLow(kind) ? value < record : value > record;
}

THistoryRecordValue HistoryRecordOfDay(THistoryRecordKind kind, const THighLowDay& d) {
    auto hi = [&](Q q) { return Of(kind, d.High[static_cast<size_t>(q)], d.Day); };
    auto lo = [&](Q q) { return Of(kind, d.Low[static_cast<size_t>(q)], d.Day); };
    switch (kind) {
    case K::TempHigh:
        return hi(Q::TempOut);
    case K::TempLow:
        return lo(Q::TempOut);
    case K::WarmestNight:
        return lo(Q::TempOut);
    case K::ColdestDay:
        return hi(Q::TempOut);
    case K::HumHigh:
        return hi(Q::HumOut);
    case K::HumLow:
        return lo(Q::HumOut);
    case K::BarometerHigh:
        return hi(Q::Barometer);
    case K::BarometerLow:
        return lo(Q::Barometer);
    case K::WindSpeedHigh:
        return hi(Q::WindSpeed);
    case K::GustHigh:
        return hi(Q::WindGust);
    case K::RainRateHigh:
        return hi(Q::RainRate);
    case K::RainDayHigh: {
        THistoryRecordValue v;
        v.Kind = kind;
        if (d.HasRain) {
            v.Value = std::round(d.Rain * 10000) / 10000;
            v.Day = d.Day;
            v.Time = THistoryStore::LocalDayStart(d.Day + 1);
        }
        return v;
    }
    case K::SolarHigh:
        return hi(Q::Solar);
    case K::UvHigh:
        return hi(Q::Uv);
    case K::Count:
        break;
    }
    return {};
}

THistoryRecordTable HistoryRecords(THighLows& highLows, int64_t fromDay, int64_t toDay) {
    THistoryRecordTable t;
    for (int k = 0; k < kHistoryRecordKindCount; ++k) {
        t.AllTime[static_cast<size_t>(k)].Kind = static_cast<K>(k);
        for (auto& month : t.Months)
            month[static_cast<size_t>(k)].Kind = static_cast<K>(k);
    }
    // The running day's low is no night's yet, nor its high a day's.
    const int64_t running = THistoryStore::LocalDayOf(UnixSecondsOf(TRuntime::Clock().NowUtc()) + 1);
    for (const THighLowDay& d : highLows.AllDays()) {
        if (!d.HasData || d.Day < fromDay || d.Day > toDay)
            continue;
        int y = 0, m = 0, dd = 0;
        THistoryStore::CivilDate(d.Day, y, m, dd);
        for (int k = 0; k < kHistoryRecordKindCount; ++k) {
            if (d.Day == running &&
                (static_cast<K>(k) == K::WarmestNight || static_cast<K>(k) == K::ColdestDay))
                continue;
            const THistoryRecordValue v = HistoryRecordOfDay(static_cast<K>(k), d);
            Take(t.AllTime[static_cast<size_t>(k)], v);
            Take(t.Months[static_cast<size_t>(m - 1)][static_cast<size_t>(k)], v);
        }
    }
    // The running day's live packets, between its archive records.
    const THighLowDay& live = highLows.LiveDay();
    if (live.Day >= fromDay && live.Day <= toDay) {
        int y = 0, m = 0, dd = 0;
        THistoryStore::CivilDate(live.Day, y, m, dd);
        for (int k = 0; k < kHistoryRecordKindCount; ++k) {
            const auto kind = static_cast<K>(k);
            // A day's low or high from packets alone is no day's value yet.
            if (kind == K::WarmestNight || kind == K::ColdestDay || kind == K::RainDayHigh)
                continue;
            const THistoryRecordValue v = HistoryRecordOfDay(kind, live);
            Take(t.AllTime[static_cast<size_t>(k)], v);
            Take(t.Months[static_cast<size_t>(m - 1)][static_cast<size_t>(k)], v);
        }
    }
    // A gust's direction is read for the few gusts that made it into the table.
    auto direction = [&](THistoryRecordValue& v) {
        if (!v.Has())
            return;
        THighLowSummary s = highLows.Days(v.Day, v.Day);
        v.Dir = s.High[static_cast<size_t>(Q::WindGust)].Dir;
    };
    direction(t.AllTime[static_cast<size_t>(K::GustHigh)]);
    for (auto& month : t.Months)
        direction(month[static_cast<size_t>(K::GustHigh)]);
    return t;
}

std::vector<THistoryRecordBroken> THistoryRecordWatch::Check(int64_t nowUtc) {
    std::vector<THistoryRecordBroken> news;
    const int64_t today = THistoryStore::LocalDayOf(nowUtc + 1);
    if (today != mDay) {
        mDay = today;
        mToday.clear();
        mBefore = HistoryRecords(mHighLows, INT64_MIN, today - 1);
    }
    const THighLowDay day = mHighLows.Day(today);
    if (!day.HasData)
        return news;
    int y = 0, m = 0, d = 0;
    THistoryStore::CivilDate(today, y, m, d);
    for (int k = 0; k < kHistoryRecordKindCount; ++k) {
        const auto kind = static_cast<K>(k);
        // A day's low cannot be the warmest, nor its high the coldest, before the day is over.
        if (kind == K::WarmestNight || kind == K::ColdestDay)
            continue;
        const THistoryRecordValue now = HistoryRecordOfDay(kind, day);
        for (const bool month : {false, true}) {
            const THistoryRecordValue& before =
                month ? mBefore.Months[static_cast<size_t>(m - 1)][static_cast<size_t>(k)]
                      : mBefore.AllTime[static_cast<size_t>(k)];
            // Without an earlier value there is no record to break.
            if (!before.Has() || !HistoryRecordBeats(kind, now.Value, before.Value))
                continue;
            THistoryRecordBroken* seen = nullptr;
            for (THistoryRecordBroken& b : mToday)
                if (b.Kind == kind && b.Month == month)
                    seen = &b;
            if (seen && !HistoryRecordBeats(kind, now.Value, seen->Now.Value))
                continue;
            THistoryRecordBroken broken{kind, month, now, before};
            if (seen)
                *seen = broken;
            else
                mToday.push_back(broken);
            news.push_back(broken);
        }
    }
    for (const THistoryRecordBroken& b : news) {
        const THistoryRecordKindInfo& info = HistoryRecordKindInfo(b.Kind);
        const std::string unit = info.Unit[0] ? std::string(" ") + info.Unit : std::string();
        TDiagnostic::Instance().Notify(
            TDiagnosticLevel::Info,
            std::string("New ") + (b.Month ? "monthly" : "all-time") + " record: " + info.Caption + " " +
                Number(b.Now.Value, info.Unit) + unit + " at " + LocalText(b.Now.Time) + " (was " +
                Number(b.Before.Value, info.Unit) + unit + " at " + LocalText(b.Before.Time) + ")");
        OnRecordBroken(b);
    }
    return news;
}
