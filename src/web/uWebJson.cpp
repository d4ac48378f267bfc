#include "uWebJson.h"

#include "uClock.h"
#include "uFormatSettings.h"
#include "uHeadless.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uValueRanges.h"
#include "uVpUtils.h"
#include "uWDisplayUtils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <cmath>
#include <string>

namespace {
constexpr const char* kDegF = "°F";
constexpr const char* kPercent = "%";
constexpr const char* kMph = "mph";
constexpr const char* kDegrees = "°";
constexpr const char* kInHg = "inHg";
constexpr const char* kInches = "in";
constexpr const char* kInPerHour = "in/h";

// Readings are held as floats; rounding to the kind's decimals keeps 44.4 from
// travelling as 44.40000152587891.
double Rounded(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

QJsonObject Entry(const QJsonValue& value, const char* unit) {
    QJsonObject o;
    o.insert(QStringLiteral("value"), value);
    o.insert(QStringLiteral("unit"), QString::fromUtf8(unit));
    return o;
}

QJsonValue Single(const TSingleRange& range, double v) {
    if (!InRange(range, v))
        return QJsonValue(QJsonValue::Null);
    return Rounded(v, range.Precision);
}

QJsonValue Int(const TIntRange& range, int64_t v) {
    if (!InRange(range, v))
        return QJsonValue(QJsonValue::Null);
    return static_cast<qint64>(v);
}

void Put(QJsonObject& values, const std::string& name, const QJsonValue& value, const char* unit) {
    values.insert(QString::fromStdString(name), Entry(value, unit));
}

QString TimeOfDay(double t) {
    if (!InRange(RangeTimeOfDay, t))
        return {};
    const int64_t minutes = (MillisecondsOfDay(t) + 30000) / 60000;
    return QString::asprintf("%02d:%02d", static_cast<int>(minutes / 60 % 24),
                             static_cast<int>(minutes % 60));
}

QString DateOf(double day) {
    if (!InRange(RangeStormDate, day))
        return {};
    return QString::fromStdString(FormatDateTime("yyyy-mm-dd", day, TWDisplayUtils::PointFormat()));
}

QJsonValue TextOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The console's own setup: what an owner checks (null until it was read).
void ConsoleSetupFacts(QJsonObject& station, const std::optional<TVpSetup>& setup) {
    const auto text = [&](const std::string& t) {
        return setup ? QJsonValue(QString::fromStdString(t)) : QJsonValue();
    };
    station.insert(QStringLiteral("archive_interval"),
                   Entry(setup ? QJsonValue(setup->ArchiveMinutes) : QJsonValue(QJsonValue::Null), "min"));
    station.insert(QStringLiteral("rain_collector"),
                   setup ? text(RainCollectorWord(setup->RainCollector())) : QJsonValue(QJsonValue::Null));
    station.insert(
        QStringLiteral("latitude"),
        Entry(setup ? QJsonValue(setup->LatitudeTenths / 10.0) : QJsonValue(QJsonValue::Null), kDegrees));
    station.insert(
        QStringLiteral("longitude"),
        Entry(setup ? QJsonValue(setup->LongitudeTenths / 10.0) : QJsonValue(QJsonValue::Null), kDegrees));
    station.insert(QStringLiteral("time_zone"),
                   setup ? text(TimeZoneText(*setup)) : QJsonValue(QJsonValue::Null));
}

// The console's own figures from LOOP2, beside (never instead of) Brevio's, each named as the
// console's. Its 10-minute average wind is the one LOOP gives too, in tenths instead of whole mph:
// it keeps its one name and takes the finer figure.
void ConsoleLoop2Values(QJsonObject& v, const TLoop2& l) {
    const auto opt = [](const std::optional<float>& x, int decimals) {
        return x ? QJsonValue(Rounded(*x, decimals)) : QJsonValue(QJsonValue::Null);
    };
    Put(v, "console_thsw", opt(l.Thsw, 0), kDegF);
    Put(v, "console_wind_speed_2min_avg", opt(l.Wind2MinAvg, 1), kMph);
    if (l.Wind10MinAvg)
        Put(v, "console_wind_speed_10min_avg", opt(l.Wind10MinAvg, 1), kMph);
    Put(v, "console_wind_gust_10min_hi", opt(l.Gust10Min, 0), kMph);
    Put(v, "console_wind_gust_10min_hi_dir",
        l.GustDir ? QJsonValue(static_cast<int>(*l.GustDir)) : QJsonValue(QJsonValue::Null), kDegrees);
    Put(v, "console_rain_15min_sum", opt(l.Rain15Min, 2), kInches);
    Put(v, "console_rain_1hr_sum", opt(l.RainHour, 2), kInches);
    Put(v, "console_rain_24hr_sum", opt(l.Rain24Hours, 2), kInches);
}

QJsonObject Values(const TLoop& loop) {
    const TSensorData& s = loop.Sensors;
    const TLoopConsoleData& c = loop.Console;
    QJsonObject v;
    Put(v, "barometer", Single(RangeBarometer, s.Barometer), kInHg);
    Put(v, "temp_in", Single(RangeTemperature, s.TempIn), kDegF);
    Put(v, "hum_in", Int(RangeHumidity, s.HumIn), kPercent);
    Put(v, "temp_out", Single(RangeTemperature, s.TempOut), kDegF);
    Put(v, "hum_out", Int(RangeHumidity, s.HumOut), kPercent);
    Put(v, "wind_speed", Single(RangeWindSpeed, s.WindSpeed), kMph);
    Put(v, "wind_dir", Int(RangeWindDir, s.WindDir), kDegrees);
    for (size_t i = 0; i < s.ExtraTemp.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        Put(v, "extra_temp_" + n, Single(RangeTemperature, s.ExtraTemp[i]), kDegF);
        Put(v, "extra_hum_" + n, Int(RangeHumidity, s.ExtraHum[i]), kPercent);
    }
    for (size_t i = 0; i < s.SoilTemp.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        Put(v, "soil_temp_" + n, Single(RangeTemperature, s.SoilTemp[i]), kDegF);
        Put(v, "leaf_temp_" + n, Single(RangeTemperature, s.LeafTemp[i]), kDegF);
        Put(v, "soil_moisture_" + n, Single(RangeSoilMoisture, s.SoilMoisture[i]), "cb");
        Put(v, "leaf_wetness_" + n, Int(RangeLeafWetness, s.LeafWetness[i]), "0-15");
    }
    Put(v, "uv_index", Single(RangeUv, s.UvIndex), "index");
    Put(v, "solar", Int(RangeSolar, s.Solar), "W/m²");

    // The console's own 10-minute average; Brevio's is in /api/stats.
    Put(v, "console_wind_speed_10min_avg", Single(RangeWindSpeed, c.Wind10MinAvg), kMph);
    Put(v, "rain_rate", Single(RangeRainRate, c.RainRate), kInPerHour);
    Put(v, "rain_storm", Single(RangeRain, c.RainStorm), kInches);
    Put(v, "storm_start", TextOrNull(DateOf(c.StormStart)), "date");
    Put(v, "rain_day", Single(RangeRain, c.RainDay), kInches);
    Put(v, "rain_month", Single(RangeRain, c.RainMonth), kInches);
    Put(v, "rain_year", Single(RangeRain, c.RainYear), kInches);
    Put(v, "et_day", Single(RangeRain, c.EtDay), kInches);
    Put(v, "et_month", Single(RangeRain, c.EtMonth), kInches);
    Put(v, "et_year", Single(RangeRain, c.EtYear), kInches);
    Put(v, "console_voltage", Single(RangeVoltage, c.Voltage), "V");
    Put(v, "sunrise", TextOrNull(TimeOfDay(c.Sunrise)), "local time");
    Put(v, "sunset", TextOrNull(TimeOfDay(c.Sunset)), "local time");

    Put(v, "dew_point", Single(RangeTemperature, loop.DewPoint), kDegF);
    Put(v, "heat_index", Single(RangeTemperature, loop.HeatIndex), kDegF);
    Put(v, "humidex", Single(RangeTemperature, loop.Humidex), kDegF);
    Put(v, "wind_chill", Single(RangeTemperature, loop.WindChill), kDegF);
    Put(v, "station_pressure", Single(RangeBarometer, loop.StationPressure), kInHg);
    Put(v, "altimeter_asos", Single(RangeBarometer, loop.AltimeterASOS), kInHg);
    Put(v, "altimeter_madis", Single(RangeBarometer, loop.AltimeterMADIS), kInHg);
    Put(v, "sea_level_pressure_m", Single(RangeBarometer, loop.SeaLevelPressureM), kInHg);
    Put(v, "sea_level_pressure_u", Single(RangeBarometer, loop.SeaLevelPressureU), kInHg);
    Put(v, "rain_increment", Single(RangeRain, loop.RainIncrement), kInches);
    return v;
}

// What a lamp's colour means, for a client that should not guess from colours.
const char* LampState(TLampColor c) {
    switch (c) {
    case TLampColor::Gray:
        return "off";
    case TLampColor::Red:
        return "failing";
    case TLampColor::Green:
    case TLampColor::Lime:
    case TLampColor::White:
        break;
    }
    return "ok";
}

// The names and units of a document's values, by name.
QJsonArray FieldList(const QJsonObject& values) {
    QJsonArray list;
    for (auto it = values.begin(); it != values.end(); ++it) {
        QJsonObject f;
        f.insert(QStringLiteral("name"), it.key());
        f.insert(QStringLiteral("unit"), it.value().toObject().value(QStringLiteral("unit")));
        list.append(f);
    }
    return list;
}

QJsonObject Coded(const QJsonValue& code, const std::string& text) {
    QJsonObject o;
    o.insert(QStringLiteral("code"), code);
    o.insert(QStringLiteral("text"),
             code.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromStdString(text)));
    return o;
}
} // namespace

TWebHealth WebHealth(int64_t ageSeconds) {
    TWebHealth h;
    if (ageSeconds < 0) {
        h.Reason = "no packet received yet";
    } else if (ageSeconds > TWebHealth::kHealthyAgeSeconds) {
        h.Reason = "last packet " + std::to_string(ageSeconds) + " s ago";
    } else {
        h.Healthy = true;
    }
    return h;
}

namespace WebJson {

int64_t UnixMs(double utcDays) {
    return static_cast<int64_t>(std::llround((utcDays - kUnixEpochDay) * 86400000.0));
}

QString IsoUtc(double utcDays) {
    // Whole seconds, as the console stamps its packets.
    const TDateTime t = DateTimeOfUnix(UnixSecondsOf(utcDays));
    const TFormatSettings& fs = TWDisplayUtils::PointFormat();
    return QString::fromStdString(FormatDateTime("yyyy-mm-dd", t, fs) + "T" +
                                  FormatDateTime("hh:nn:ss", t, fs) + "Z");
}

QJsonObject Current(const TWebSnapshot& snap) {
    QJsonObject doc;
    if (snap.Loop) {
        doc.insert(QStringLiteral("time"), IsoUtc(snap.Loop->Time));
        doc.insert(QStringLiteral("time_ms"), static_cast<qint64>(UnixMs(snap.Loop->Time)));
    } else {
        doc.insert(QStringLiteral("time"), QJsonValue(QJsonValue::Null));
        doc.insert(QStringLiteral("time_ms"), QJsonValue(QJsonValue::Null));
    }
    doc.insert(QStringLiteral("age_s"), snap.AgeSeconds < 0
                                            ? QJsonValue(QJsonValue::Null)
                                            : QJsonValue(static_cast<qint64>(snap.AgeSeconds)));

    QJsonObject station;
    const bool known = snap.Version.Model >= 0;
    station.insert(QStringLiteral("model"),
                   known ? QJsonValue(QString::fromStdString(VpU::StationTypeText(snap.Version.Model)))
                         : QJsonValue(QJsonValue::Null));
    QJsonObject firmware;
    firmware.insert(QStringLiteral("date"), known && snap.Version.Date > 0
                                                ? QJsonValue(DateOf(snap.Version.Date))
                                                : QJsonValue(QJsonValue::Null));
    firmware.insert(QStringLiteral("revision"), TextOrNull(QString::fromStdString(snap.Version.Revision)));
    firmware.insert(QStringLiteral("version"), TextOrNull(QString::fromStdString(snap.Version.Text)));
    station.insert(QStringLiteral("firmware"), firmware);
    station.insert(QStringLiteral("elevation"), Entry(Single(RangeElevation, snap.Elevation), "ft"));
    station.insert(QStringLiteral("connected"), snap.Connected);
    ConsoleSetupFacts(station, snap.ConsoleSetup);
    doc.insert(QStringLiteral("station"), station);

    QJsonObject lamps;
    lamps.insert(QStringLiteral("connection"), QString::fromUtf8(LampName(snap.ConnectionLamp)));
    lamps.insert(QStringLiteral("receive"), QString::fromUtf8(LampName(snap.ReceiveLamp)));
    lamps.insert(QStringLiteral("aprs"), QString::fromUtf8(LampName(snap.AprsLamp)));
    lamps.insert(QStringLiteral("mqtt"), QString::fromUtf8(LampName(snap.MqttLamp)));
    for (const auto& [name, lamp] : snap.NetworkLamps)
        lamps.insert(QString::fromStdString(name), QString::fromUtf8(LampName(lamp)));
    doc.insert(QStringLiteral("lamps"), lamps);
    QJsonObject states;
    states.insert(QStringLiteral("connection"), QString::fromUtf8(LampState(snap.ConnectionLamp)));
    states.insert(QStringLiteral("receive"), QString::fromUtf8(LampState(snap.ReceiveLamp)));
    states.insert(QStringLiteral("aprs"), QString::fromUtf8(LampState(snap.AprsLamp)));
    states.insert(QStringLiteral("mqtt"), QString::fromUtf8(LampState(snap.MqttLamp)));
    doc.insert(QStringLiteral("lamp_states"), states);

    if (!snap.Loop) {
        doc.insert(QStringLiteral("forecast"), QJsonValue(QJsonValue::Null));
        doc.insert(QStringLiteral("values"), QJsonObject());
        return doc;
    }
    const TLoopConsoleData& c = snap.Loop->Console;
    QJsonObject forecast;
    const QJsonValue rule = Int(RangeForecastRule, c.ForecastRule);
    const QJsonValue icon = Int(RangeForecastIcon, c.ForecastIcon);
    forecast.insert(QStringLiteral("rule"), rule);
    forecast.insert(
        QStringLiteral("text"),
        rule.isNull() ? QJsonValue(QJsonValue::Null)
                      : QJsonValue(QString::fromStdString(TWDisplayUtils::ForecastRuleStr(c.ForecastRule))));
    forecast.insert(QStringLiteral("icon"), icon);
    forecast.insert(
        QStringLiteral("icon_text"),
        icon.isNull() ? QJsonValue(QJsonValue::Null)
                      : QJsonValue(QString::fromStdString(TWDisplayUtils::ForecastIconStr(c.ForecastIcon))));
    doc.insert(QStringLiteral("forecast"), forecast);
    doc.insert(QStringLiteral("bar_trend"),
               Coded(Int(RangeBarTrend, c.BarTrend), TWDisplayUtils::BarTrendStr(c.BarTrend)));
    doc.insert(QStringLiteral("transmitter_battery"),
               Coded(Int(RangeBattery, c.BatteryStatus), TWDisplayUtils::BatteryStr(c.BatteryStatus)));
    doc.insert(QStringLiteral("repeater_battery"),
               Coded(Int(RangeRepeaterBattery, c.RepeaterBattery),
                     TWDisplayUtils::RepeaterBatteryStr(c.RepeaterBattery)));
    QJsonObject values = Values(*snap.Loop);
    if (snap.Loop2)
        ConsoleLoop2Values(values, *snap.Loop2);
    doc.insert(QStringLiteral("values"), values);
    return doc;
}

QJsonObject Stats(const TStatsData& st, int64_t ageSeconds) {
    QJsonObject v;
    Put(v, "barometer_1min_low", Single(RangeBarometer, st.Barometer1MinLow), kInHg);
    Put(v, "station_pressure_1min_low", Single(RangeBarometer, st.StationPressure1MinLow), kInHg);
    Put(v, "altimeter_madis_1min_low", Single(RangeBarometer, st.AltimeterMADIS1MinLow), kInHg);
    Put(v, "altimeter_asos_1min_low", Single(RangeBarometer, st.AltimeterASOS1MinLow), kInHg);
    Put(v, "temp_5min_avg", Single(RangeTemperature, st.Temp5MinAvg), kDegF);
    Put(v, "humidity_1min_avg", Int(RangeHumidity, st.Humidity1MinAvg), kPercent);
    Put(v, "dew_point_1min_avg", Single(RangeTemperature, st.DewPoint1MinAvg), kDegF);
    Put(v, "wind_speed_1min_avg", Single(RangeWindSpeed, st.WindSpeed1MinAvg), kMph);
    Put(v, "wind_dir_1min_avg", Int(RangeWindDir, st.WindDir1MinAvg), kDegrees);
    Put(v, "wind_speed_2min_avg", Single(RangeWindSpeed, st.WindSpeed2MinAvg), kMph);
    Put(v, "wind_dir_2min_avg", Int(RangeWindDir, st.WindDir2MinAvg), kDegrees);
    Put(v, "wind_speed_5min_avg", Single(RangeWindSpeed, st.WindSpeed5MinAvg), kMph);
    Put(v, "wind_speed_10min_avg", Single(RangeWindSpeed, st.WindSpeed10MinAvg), kMph);
    Put(v, "wind_gust_5min_hi", Single(RangeWindSpeed, st.WindGust5MinHi), kMph);
    Put(v, "wind_gust_10min_hi", Single(RangeWindSpeed, st.WindGust10MinHi), kMph);
    Put(v, "rain_1min_sum", Single(RangeRain, st.Rain1MinSum), kInches);
    Put(v, "rain_1hr_sum", Single(RangeRain, st.Rain1HrSum), kInches);
    Put(v, "rain_24hr_sum", Single(RangeRain, st.Rain24HrSum), kInches);
    Put(v, "solar_5min_avg", Int(RangeSolar, st.Solar5MinAvg), "W/m²");
    QJsonObject doc;
    doc.insert(QStringLiteral("age_s"),
               ageSeconds < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(static_cast<qint64>(ageSeconds)));
    doc.insert(QStringLiteral("values"), v);
    return doc;
}

QJsonObject Health(const TWebHealth& health, int64_t ageSeconds) {
    QJsonObject doc;
    doc.insert(QStringLiteral("status"), health.Healthy ? QStringLiteral("ok") : QStringLiteral("stale"));
    if (!health.Healthy)
        doc.insert(QStringLiteral("reason"), QString::fromStdString(health.Reason));
    doc.insert(QStringLiteral("age_s"),
               ageSeconds < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(static_cast<qint64>(ageSeconds)));
    return doc;
}

QJsonObject ApiFields(const std::vector<std::pair<std::string, std::string>>& history) {
    QJsonObject doc;
    doc.insert(QStringLiteral("units"),
               QStringLiteral("the console's: °F, inHg, mph, in, in/h; a value's unit travels with it"));
    doc.insert(
        QStringLiteral("times"),
        QStringLiteral("a name ending in _ms is Unix milliseconds (UTC), _s is seconds; a query's from "
                       "and to are Unix seconds or ISO 8601, from_ms and to_ms Unix milliseconds"));
    doc.insert(QStringLiteral("lamp_states"),
               QJsonArray{QStringLiteral("ok"), QStringLiteral("failing"), QStringLiteral("off")});
    QJsonObject current;
    current.insert(QStringLiteral("what"), QStringLiteral("the newest packet: the console's readings and the "
                                                          "values Brevio derives from each packet; the "
                                                          "console's LOOP2 figures (console_thsw, ...) only "
                                                          "while COM.LoopPackets asks for LOOP2"));
    const TLoop loop;
    TWebSnapshot snap;
    snap.Loop = &loop;
    snap.Loop2 = TLoop2{};
    current.insert(QStringLiteral("values"),
                   FieldList(Current(snap).value(QStringLiteral("values")).toObject()));
    doc.insert(QStringLiteral("/api/current"), current);
    QJsonObject stats;
    stats.insert(QStringLiteral("what"),
                 QStringLiteral("Brevio's own running averages, lows, highs and sums"));
    stats.insert(QStringLiteral("values"),
                 FieldList(Stats(TStatsData{}, -1).value(QStringLiteral("values")).toObject()));
    doc.insert(QStringLiteral("/api/stats"), stats);
    QJsonObject hist;
    hist.insert(QStringLiteral("what"),
                QStringLiteral("archive records, or with step seconds one row per step "
                               "(means; gusts and rain rates their highest; rain summed)"));
    QJsonArray fields;
    for (const auto& [name, unit] : history) {
        QJsonObject f;
        f.insert(QStringLiteral("name"), QString::fromStdString(name));
        f.insert(QStringLiteral("unit"), QString::fromStdString(unit));
        fields.append(f);
    }
    hist.insert(QStringLiteral("values"), fields);
    doc.insert(QStringLiteral("/api/history"), hist);
    return doc;
}

QJsonObject Error(const std::string& text) {
    QJsonObject doc;
    doc.insert(QStringLiteral("error"), QString::fromStdString(text));
    return doc;
}

QByteArray Bytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace WebJson
