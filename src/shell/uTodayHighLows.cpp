#include "uTodayHighLows.h"

#include "uConvert.h"
#include "uHistoryKeeper.h"
#include "uHistoryReport.h"
#include "uSettings.h"

#include <cmath>
#include <cstdio>

namespace {

using Q = THighLowQuantity;

// A value in the owner's units, as the window's sensor rows show them.
std::string Show(double v, const char* unit, const TSettings& s) {
    if (!HistoryHasValue(v))
        return "–";
    const std::string u = unit;
    char b[32];
    if (u == "F") {
        const bool c = s.UnitsTemp == utCelsius;
        std::snprintf(b, sizeof b, "%.1f %s",
                      TConvertUtils::Temp(static_cast<float>(v), utFahrenheit, c ? utCelsius : utFahrenheit),
                      c ? "°C" : "°F");
    } else if (u == "mph") {
        static const char* const kNames[] = {"mph", "ft/s", "km/h", "m/s", "knots"};
        const TUnitsWind w = s.UnitsWind <= uwKnots ? s.UnitsWind : uwMph;
        std::snprintf(b, sizeof b, "%.1f %s", TConvertUtils::Wind(static_cast<float>(v), uwMph, w),
                      kNames[w]);
    } else if (u == "inHg") {
        static const char* const kNames[] = {"inHg", "mb", "hPa", "mmHg"};
        const TUnitsBarometer p = s.UnitsBarometer <= ubMmHg ? s.UnitsBarometer : ubInHg;
        std::snprintf(b, sizeof b, p == ubInHg ? "%.3f %s" : "%.1f %s",
                      TConvertUtils::Barometer(static_cast<float>(v), ubInHg, p), kNames[p]);
    } else if (u == "in/h") {
        const bool mm = s.UnitsRainRate != urrInchPerHour;
        std::snprintf(b, sizeof b, mm ? "%.1f %s" : "%.2f %s",
                      TConvertUtils::RainRate(static_cast<float>(v), urrInchPerHour,
                                              mm ? urrMmPerHour : urrInchPerHour),
                      mm ? "mm/h" : "in/h");
    } else if (u == "%" || u == "W/m2") {
        std::snprintf(b, sizeof b, "%.0f %s", v, u == "%" ? "%" : "W/m²");
    } else {
        std::snprintf(b, sizeof b, "%.1f", v);
    }
    return b;
}

} // namespace

bool TodayForMqtt(THistoryKeeper* keeper, int64_t nowUtc, TMqttToday& out) {
    THighLows* hl = keeper ? keeper->HighLows() : nullptr;
    if (!hl)
        return false;
    const THighLowSummary s = hl->Period(THighLowPeriod::Today, nowUtc);
    const THighLowExtreme& hi = s.High[static_cast<size_t>(Q::TempOut)];
    const THighLowExtreme& lo = s.Low[static_cast<size_t>(Q::TempOut)];
    const THighLowExtreme& gust = s.High[static_cast<size_t>(Q::WindGust)];
    out = TMqttToday{};
    if (hi.Has())
        out.TempHigh = hi.Value, out.TempHighTime = hi.Time;
    if (lo.Has())
        out.TempLow = lo.Value, out.TempLowTime = lo.Time;
    if (gust.Has())
        out.GustHigh = gust.Value, out.GustTime = gust.Time;
    return true;
}

std::vector<TTodayLine> TodayLines(THistoryKeeper* keeper, int64_t nowUtc, const TSettings& settings) {
    std::vector<TTodayLine> lines;
    THighLows* hl = keeper ? keeper->HighLows() : nullptr;
    if (!hl)
        return lines;
    const THighLowSummary s = hl->Period(THighLowPeriod::Today, nowUtc);
    auto time = [](const THighLowExtreme& e) { return e.Has() ? HistoryLocalText(e.Time).substr(11) : ""; };
    for (int i = 0; i < kHighLowQuantityCount; ++i) {
        const THighLowQuantityInfo& info = HighLowQuantityInfo(static_cast<Q>(i));
        const THighLowExtreme& hi = s.High[static_cast<size_t>(i)];
        const THighLowExtreme& lo = s.Low[static_cast<size_t>(i)];
        TTodayLine line;
        line.Caption = info.Caption;
        if (info.High) {
            line.High = Show(hi.Value, info.Unit, settings);
            line.HighTime = time(hi);
        }
        if (info.Low) {
            line.Low = Show(lo.Value, info.Unit, settings);
            line.LowTime = time(lo);
        }
        lines.push_back(line);
    }
    TTodayLine rain;
    rain.Caption = "Rain";
    char b[32];
    const bool mm = settings.UnitsRain == urMillimeters;
    std::snprintf(
        b, sizeof b, mm ? "%.1f mm" : "%.2f in",
        s.HasRain ? TConvertUtils::Rain(static_cast<float>(s.Rain), urInches, mm ? urMillimeters : urInches)
                  : 0.0);
    rain.High = s.HasRain ? b : "–";
    lines.push_back(rain);
    return lines;
}
