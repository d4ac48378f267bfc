#include "uObservation.h"

#include "uClock.h"
#include "uHistoryStore.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uValueRanges.h"
#include "uWxUtilsUS.h"

#include <cmath>

namespace {

double Single(const TSingleRange& range, double v) {
    return InRange(range, v) ? v : TObservation::kNone;
}

double Whole(const TIntRange& range, int64_t v) {
    return InRange(range, v) ? static_cast<double>(v) : TObservation::kNone;
}

// The marks the owner set for broken sensors.
void DropBad(TObservation& o, const TSettings& s) {
    const double none = TObservation::kNone;
    if (s.BadTempOut)
        o.TempOut = o.DewPoint = none;
    if (s.BadHumidityOut)
        o.HumOut = o.DewPoint = none;
    if (s.BadWindSpeed)
        o.WindSpeed = o.WindGust = o.WindAvg = none;
    if (s.BadWindDir)
        o.WindDir = o.WindGustDir = none;
    if (s.BadRain)
        o.RainHour = o.RainDay = o.RainRate = none;
    if (s.BadPressure)
        o.Barometer = o.StationPressure = none;
    if (s.BadSolar)
        o.Solar = none;
    if (s.BadUV)
        o.Uv = none;
}

double RainSum(THistoryStore& store, int64_t from, int64_t to) {
    double sum = 0;
    bool any = false;
    for (const THistoryRecord& r : store.Records(from, to, {THistoryField::Rain})) {
        const double v = r.Values[static_cast<int>(THistoryField::Rain)];
        if (HistoryHasValue(v)) {
            sum += v;
            any = true;
        }
    }
    return any ? sum : TObservation::kNone;
}

} // namespace

TObservation ObservationOfLoop(const TLoop& loop, const TStatsData& stats, const TSettings& settings) {
    TObservation o;
    const TSensorData& s = loop.Sensors;
    o.Time = UnixSecondsOf(loop.Time);
    o.TempOut = Single(RangeTemperature, s.TempOut);
    o.HumOut = Whole(RangeHumidity, s.HumOut);
    o.DewPoint = Single(RangeTemperature, loop.DewPoint);
    o.WindSpeed = Single(RangeWindSpeed, s.WindSpeed);
    o.WindDir = Whole(RangeWindDir, s.WindDir);
    o.WindGust = Single(RangeWindSpeed, stats.WindGust5MinHi);
    o.WindAvg = Single(RangeWindSpeed, loop.Console.Wind10MinAvg);
    o.Barometer = Single(RangeBarometer, s.Barometer);
    o.StationPressure = Single(RangeBarometer, loop.StationPressure);
    o.RainHour = Single(RangeRain, stats.Rain1HrSum);
    o.RainDay = Single(RangeRain, loop.Console.RainDay);
    o.RainRate = Single(RangeRainRate, loop.Console.RainRate);
    o.Solar = Whole(RangeSolar, s.Solar);
    o.Uv = Single(RangeUv, s.UvIndex);
    o.TempIn = Single(RangeTemperature, s.TempIn);
    o.HumIn = Whole(RangeHumidity, s.HumIn);
    DropBad(o, settings);
    return o;
}

TObservation ObservationOfRecord(const THistoryRecord& record, THistoryStore* store,
                                 const TSettings& settings) {
    TObservation o;
    auto v = [&record](THistoryField f) { return record.Values[static_cast<int>(f)]; };
    o.Time = record.Time;
    o.FromArchive = true;
    o.TempOut = v(THistoryField::TempOut);
    o.HumOut = v(THistoryField::HumOut);
    if (TObservation::Has(o.TempOut) && TObservation::Has(o.HumOut) && o.HumOut > 0) {
        try {
            o.DewPoint =
                TWxUtilsUS::DewPoint(static_cast<uint8_t>(std::lround(o.HumOut)), vfSonntag, o.TempOut);
        } catch (...) {
            o.DewPoint = TObservation::kNone;
        }
    }
    o.WindSpeed = o.WindAvg = v(THistoryField::WindSpeed);
    o.WindDir = v(THistoryField::WindDir);
    o.WindGust = v(THistoryField::WindSpeedHigh);
    o.WindGustDir = v(THistoryField::WindDirHigh);
    o.Barometer = v(THistoryField::Barometer);
    o.RainRate = v(THistoryField::RainRateHigh);
    o.Solar = v(THistoryField::Solar);
    o.Uv = v(THistoryField::UvIndex);
    o.TempIn = v(THistoryField::TempIn);
    o.HumIn = v(THistoryField::HumIn);
    if (store) {
        // A record's time is the end of its interval: the hour is (t - 3600, t], the
        // day runs from the local midnight the record belongs to.
        o.RainHour = RainSum(*store, record.Time - 3600 + 1, record.Time + 1);
        const int64_t dayStart = THistoryStore::LocalDayStart(THistoryStore::LocalDayOf(record.Time));
        o.RainDay = RainSum(*store, dayStart + 1, record.Time + 1);
    }
    DropBad(o, settings);
    return o;
}
