#include "uMqttMessages.h"

#include "uArchiveSeed.h"
#include "uConvert.h"
#include "uFormatSettings.h"
#include "uJson.h"
#include "uLoop.h"
#include "uLoop2.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uStrUtils.h"
#include "uValueRanges.h"
#include "uVpRecords.h"
#include "uWDisplayUtils.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const std::vector<TMqttSensor> kSensors = {
    {"temp_out", "Outside temperature", TMqttQuantity::Temperature},
    {"hum_out", "Outside humidity", TMqttQuantity::Humidity},
    {"temp_in", "Inside temperature", TMqttQuantity::Temperature},
    {"hum_in", "Inside humidity", TMqttQuantity::Humidity},
    {"dew_point", "Dew point", TMqttQuantity::Temperature},
    {"heat_index", "Heat index", TMqttQuantity::Temperature},
    {"wind_chill", "Wind chill", TMqttQuantity::Temperature},
    {"barometer", "Barometer", TMqttQuantity::Pressure},
    {"station_pressure", "Station pressure", TMqttQuantity::Pressure},
    {"wind_speed", "Wind speed", TMqttQuantity::WindSpeed},
    {"console_wind_speed_10min_avg", "Console wind speed 10-minute average", TMqttQuantity::WindSpeed},
    {"wind_gust_10min_hi", "Wind gust", TMqttQuantity::WindSpeed},
    {"wind_dir", "Wind direction", TMqttQuantity::Direction},
    {"rain_rate", "Rain rate", TMqttQuantity::RainRate},
    {"rain_day", "Rain today", TMqttQuantity::RainTotal},
    {"rain_storm", "Storm rain", TMqttQuantity::RainTotal},
    {"rain_month", "Rain this month", TMqttQuantity::RainTotal},
    {"rain_year", "Rain this year", TMqttQuantity::RainTotal},
    {"solar", "Solar radiation", TMqttQuantity::Irradiance},
    {"uv_index", "UV index", TMqttQuantity::UvIndex},
    {"et_day", "Evapotranspiration today", TMqttQuantity::Evapotranspiration},
    {"et_month", "Evapotranspiration this month", TMqttQuantity::Evapotranspiration},
    {"et_year", "Evapotranspiration this year", TMqttQuantity::Evapotranspiration},
    {"console_voltage", "Console battery", TMqttQuantity::Voltage, true},
    {"transmitter_battery_low", "Transmitter batteries", TMqttQuantity::BatteryLow, true},
    {"forecast", "Forecast", TMqttQuantity::Text},
    {"bar_trend", "Barometer trend", TMqttQuantity::Text},
    {"storm_start", "Storm start", TMqttQuantity::Date},
    {"sunrise", "Sunrise", TMqttQuantity::Timestamp},
    {"sunset", "Sunset", TMqttQuantity::Timestamp},
    {"time", "Last packet", TMqttQuantity::Timestamp, true, true},
    {"temp_out_high_today", "Outside temperature high today", TMqttQuantity::Temperature},
    {"temp_out_high_today_time", "Outside temperature high today at", TMqttQuantity::Timestamp},
    {"temp_out_low_today", "Outside temperature low today", TMqttQuantity::Temperature},
    {"temp_out_low_today_time", "Outside temperature low today at", TMqttQuantity::Timestamp},
    {"wind_gust_high_today", "Highest gust today", TMqttQuantity::WindSpeed},
    {"wind_gust_high_today_time", "Highest gust today at", TMqttQuantity::Timestamp},
};

// The console's own figures from LOOP2, beside Brevio's; each name says whose it is.
const std::vector<TMqttSensor> kLoop2Sensors = {
    {"console_thsw", "Console THSW index", TMqttQuantity::Temperature},
    {"console_wind_speed_2min_avg", "Console wind speed 2-minute average", TMqttQuantity::WindSpeed},
    {"console_wind_gust_10min_hi", "Console wind gust 10-minute high", TMqttQuantity::WindSpeed},
    {"console_wind_gust_10min_hi_dir", "Console wind gust 10-minute high direction",
     TMqttQuantity::Direction},
    {"console_rain_15min_sum", "Console rain last 15 minutes", TMqttQuantity::RainSpan},
    {"console_rain_1hr_sum", "Console rain last hour", TMqttQuantity::RainSpan},
    {"console_rain_24hr_sum", "Console rain last 24 hours", TMqttQuantity::RainSpan},
};

std::vector<TMqttSensor> MakeOptionalSensors() {
    // The kinds in the order OptionalPresent reads them, each with how many a station can have.
    const struct {
        const char* Field;
        const char* Name;
        TMqttQuantity Quantity;
        int Count;
    } kinds[] = {
        {"extra_temp_", "Extra temperature ", TMqttQuantity::Temperature, 7},
        {"extra_hum_", "Extra humidity ", TMqttQuantity::Humidity, 7},
        {"soil_temp_", "Soil temperature ", TMqttQuantity::Temperature, 4},
        {"leaf_temp_", "Leaf temperature ", TMqttQuantity::Temperature, 4},
        {"soil_moisture_", "Soil moisture ", TMqttQuantity::SoilMoisture, 4},
        {"leaf_wetness_", "Leaf wetness ", TMqttQuantity::LeafWetness, 4},
    };
    std::vector<TMqttSensor> out;
    for (const auto& k : kinds)
        for (int i = 1; i <= k.Count; ++i)
            out.push_back({k.Field + std::to_string(i), k.Name + std::to_string(i), k.Quantity});
    return out;
}

const std::vector<TMqttSensor> kOptionalSensors = MakeOptionalSensors();

// Whether the packet has a reading for the optional sensor at index i of
// kOptionalSensors (the order of MakeOptionalSensors).
bool OptionalPresent(const TSensorData& s, size_t i) {
    if (i < 7)
        return InRange(RangeTemperature, s.ExtraTemp[i]);
    if (i < 14)
        return InRange(RangeHumidity, s.ExtraHum[i - 7]);
    if (i < 18)
        return InRange(RangeTemperature, s.SoilTemp[i - 14]);
    if (i < 22)
        return InRange(RangeTemperature, s.LeafTemp[i - 18]);
    if (i < 26)
        return InRange(RangeSoilMoisture, s.SoilMoisture[i - 22]);
    return InRange(RangeLeafWetness, s.LeafWetness[i - 26]);
}

// 64-bit FNV-1a: a stable digest of a short text, the same on every run and build.
uint64_t Digest(std::string_view text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Decimals of each quantity in each unit system: the console's own resolution, no more.
int Decimals(TMqttQuantity q, bool metric) {
    switch (q) {
    case TMqttQuantity::Temperature:
    case TMqttQuantity::WindSpeed:
    case TMqttQuantity::UvIndex:
        return 1;
    case TMqttQuantity::Pressure:
        return metric ? 1 : 3;
    case TMqttQuantity::RainTotal:
    case TMqttQuantity::RainRate:
    case TMqttQuantity::RainSpan:
        return metric ? 1 : 2;
    case TMqttQuantity::Evapotranspiration:
        return metric ? 2 : 3;
    case TMqttQuantity::Voltage:
    case TMqttQuantity::SoilMoisture:
        return q == TMqttQuantity::Voltage ? 2 : 0;
    default:
        return 0;
    }
}

// Writes readings in the configured units; a reading outside its range (the console's
// "no data") or a sensor marked bad is written as null.
class TValueWriter {
public:
    TValueWriter(TJsonWriter& json, const TSettings& settings)
        : mJson(json), mSettings(settings), mMetric(settings.MqttUnits == 1) {}

    void Temp(const char* key, float f) {
        Put(key, InRange(RangeTemperature, f), TConvertUtils::Temp(f, utFahrenheit, Metric(utCelsius)),
            TMqttQuantity::Temperature);
    }
    void Humidity(const char* key, uint8_t v) {
        Put(key, InRange(RangeHumidity, v), v, TMqttQuantity::Humidity);
    }
    void Pressure(const char* key, float inHg) {
        Put(key, InRange(RangeBarometer, inHg), TConvertUtils::Barometer(inHg, ubInHg, Metric(ubHectoPascal)),
            TMqttQuantity::Pressure);
    }
    void Wind(const char* key, float mph) {
        Put(key, InRange(RangeWindSpeed, mph), TConvertUtils::Wind(mph, uwMph, Metric(uwKmh)),
            TMqttQuantity::WindSpeed);
    }
    void Direction(const char* key, uint16_t degrees) {
        Put(key, InRange(RangeWindDir, degrees), degrees, TMqttQuantity::Direction);
    }
    void Rain(const char* key, float inches, TMqttQuantity q = TMqttQuantity::RainTotal) {
        Put(key, InRange(RangeRain, inches), TConvertUtils::Rain(inches, urInches, Metric(urMillimeters)), q);
    }
    void RainRate(const char* key, float inchesPerHour) {
        Put(key, InRange(RangeRainRate, inchesPerHour),
            TConvertUtils::RainRate(inchesPerHour, urrInchPerHour, Metric(urrMmPerHour)),
            TMqttQuantity::RainRate);
    }
    void Solar(const char* key, uint16_t v) {
        Put(key, InRange(RangeSolar, v), v, TMqttQuantity::Irradiance);
    }
    void Uv(const char* key, float v) { Put(key, InRange(RangeUv, v), v, TMqttQuantity::UvIndex); }
    void Volts(const char* key, float v) { Put(key, InRange(RangeVoltage, v), v, TMqttQuantity::Voltage); }
    void SoilMoisture(const char* key, float cb) {
        Put(key, InRange(RangeSoilMoisture, cb), cb, TMqttQuantity::SoilMoisture);
    }
    void LeafWetness(const char* key, uint8_t v) {
        Put(key, InRange(RangeLeafWetness, v), v, TMqttQuantity::LeafWetness);
    }

private:
    template <typename T> T Metric(T metricUnit) const { return mMetric ? metricUnit : static_cast<T>(0); }
    void Put(const char* key, bool present, double value, TMqttQuantity q) {
        mJson.Key(key);
        if (present && !mqtt::SensorOff(mSettings, key))
            mJson.Number(value, Decimals(q, mMetric));
        else
            mJson.Null();
    }

    TJsonWriter& mJson;
    const TSettings& mSettings;
    bool mMetric;
};

bool SegmentChar(unsigned char c) {
    return c > 0x20 && c != 0x7F && c != '+' && c != '#' && c != '/';
}

} // namespace

namespace mqtt {

const std::vector<TMqttSensor>& Sensors() {
    return kSensors;
}

const std::vector<TMqttSensor>& OptionalSensors() {
    return kOptionalSensors;
}

const std::vector<TMqttSensor>& Loop2Sensors() {
    return kLoop2Sensors;
}

std::vector<TMqttSensor> AnnouncedSensors(const TLoop* loop, bool loop2) {
    std::vector<TMqttSensor> out = kSensors;
    if (loop)
        for (size_t i = 0; i < kOptionalSensors.size(); ++i)
            if (OptionalPresent(loop->Sensors, i))
                out.push_back(kOptionalSensors[i]);
    if (loop2)
        out.insert(out.end(), kLoop2Sensors.begin(), kLoop2Sensors.end());
    return out;
}

TMqttSensorClass ClassOf(TMqttQuantity q, bool metric) {
    switch (q) {
    case TMqttQuantity::Temperature:
        return {"temperature", "measurement", metric ? "°C" : "°F"};
    case TMqttQuantity::Humidity:
        return {"humidity", "measurement", "%"};
    case TMqttQuantity::Pressure:
        return {"atmospheric_pressure", "measurement", metric ? "hPa" : "inHg"};
    case TMqttQuantity::WindSpeed:
        return {"wind_speed", "measurement", metric ? "km/h" : "mph"};
    case TMqttQuantity::Direction:
        // An angle: Home Assistant's statistics then take the circular mean (350° and 10°
        // average to 0°, not 180°).
        return {"wind_direction", "measurement_angle", "°"};
    case TMqttQuantity::RainTotal:
        // The console resets these (a new day, month, year, a storm's end); Home Assistant
        // takes a drop as a new cycle of a total that only grows.
        return {"precipitation", "total_increasing", metric ? "mm" : "in"};
    case TMqttQuantity::RainRate:
        return {"precipitation_intensity", "measurement", metric ? "mm/h" : "in/h"};
    case TMqttQuantity::Irradiance:
        return {"irradiance", "measurement", "W/m²"};
    case TMqttQuantity::UvIndex:
        return {"", "measurement", "UV index"};
    case TMqttQuantity::Evapotranspiration:
        // Water that left, not water that fell: no precipitation class, but a total like rain.
        return {"", "total_increasing", metric ? "mm" : "in"};
    case TMqttQuantity::Voltage:
        return {"voltage", "measurement", "V"};
    case TMqttQuantity::Text:
        return {"", "", ""};
    case TMqttQuantity::Timestamp:
        return {"timestamp", "", ""};
    case TMqttQuantity::Date:
        return {"date", "", ""};
    case TMqttQuantity::SoilMoisture:
        // Soil water tension in centibars: no Home Assistant class measures it.
        return {"", "measurement", "cb"};
    case TMqttQuantity::LeafWetness:
        return {"", "measurement", ""};
    case TMqttQuantity::BatteryLow:
        return {"battery", "", ""};
    case TMqttQuantity::RainSpan:
        return {"precipitation", "measurement", metric ? "mm" : "in"};
    }
    return {};
}

bool SensorOff(const TSettings& s, std::string_view f) {
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (f == n)
                return true;
        return false;
    };
    if (is({"temp_out", "temp_out_high_today", "temp_out_low_today"}))
        return s.BadTempOut;
    if (is({"hum_out"}))
        return s.BadHumidityOut;
    if (is({"dew_point", "heat_index"}))
        return s.BadTempOut || s.BadHumidityOut;
    if (is({"wind_chill"}))
        return s.BadTempOut || s.BadWindSpeed;
    if (is({"barometer", "station_pressure"}))
        return s.BadPressure;
    if (is({"wind_speed", "console_wind_speed_10min_avg", "wind_gust_10min_hi", "wind_gust_high_today",
            "console_wind_speed_2min_avg", "console_wind_gust_10min_hi"}))
        return s.BadWindSpeed;
    if (is({"wind_dir", "console_wind_gust_10min_hi_dir"}))
        return s.BadWindDir;
    if (is({"rain_rate", "rain_day", "rain_storm", "rain_month", "rain_year", "console_rain_15min_sum",
            "console_rain_1hr_sum", "console_rain_24hr_sum"}))
        return s.BadRain;
    // The console's THSW index is made from the outside temperature, humidity, sun and wind.
    if (is({"console_thsw"}))
        return s.BadTempOut || s.BadHumidityOut || s.BadSolar || s.BadWindSpeed;
    if (is({"solar"}))
        return s.BadSolar;
    if (is({"uv_index"}))
        return s.BadUV;
    return false;
}

std::string TopicSegment(std::string_view text, std::string_view fallback) {
    std::string out;
    for (unsigned char c : text)
        out.push_back(SegmentChar(c) ? static_cast<char>(c) : '_');
    return out.empty() ? std::string(fallback) : out;
}

std::string CleanTopic(std::string_view text, std::string_view fallback) {
    std::string out;
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find('/', from);
        if (to == std::string_view::npos)
            to = text.size();
        const std::string_view part = text.substr(from, to - from);
        if (!part.empty()) {
            if (!out.empty())
                out.push_back('/');
            out += TopicSegment(part, "_");
        }
        from = to + 1;
    }
    return out.empty() ? std::string(fallback) : out;
}

std::string StationId(const TSettings& s) {
    std::string id = !s.WunderId.empty() ? s.WunderId : s.AprsCallsign;
    for (char& c : id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return TopicSegment(id, "vantage");
}

std::string BaseTopic(const TSettings& s) {
    // A '$' topic is the broker's own; the dialog and --set refuse it, and one that
    // reaches here from an edited file gets the default instead.
    const std::string fallback = "brevio/" + StationId(s);
    return BaseTopicAllowed(TrimStr(s.MqttTopic)) ? CleanTopic(s.MqttTopic, fallback) : fallback;
}

std::string DiscoveryPrefix(const TSettings& s) {
    return CleanTopic(s.MqttDiscoveryPrefix, "homeassistant");
}

std::string ClientId(const TSettings& s, std::string_view machineKey) {
    return s.MqttClientId.empty() ? DefaultClientId(StationId(s), machineKey) : s.MqttClientId;
}

std::string DefaultClientId(std::string_view stationId, std::string_view machineKey) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(Digest(machineKey) & 0xFFFFFF));
    return "brevio-" + std::string(stationId) + "-" + suffix;
}

bool BaseTopicAllowed(std::string_view topic) {
    return topic.empty() || topic.front() != '$';
}

std::string AvailabilityTopic(std::string_view baseTopic) {
    return std::string(baseTopic) + "/availability";
}

std::string ConsoleTopic(std::string_view baseTopic) {
    return std::string(baseTopic) + "/console";
}

std::string NodeId(std::string_view baseTopic) {
    std::string out;
    for (unsigned char c : baseTopic)
        out.push_back(std::isalnum(c) || c == '_' || c == '-' ? static_cast<char>(c) : '_');
    return out;
}

std::string IsoUtc(TDateTime utc) {
    // Rounded to the whole second before it is split, so 59.6 s makes the next minute.
    const TDateTimeFields t = DecodeDateTime(std::round(utc * 86400.0) / 86400.0);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", t.Year, t.Month, t.Day, t.Hour,
                  t.Minute, t.Second);
    return buf;
}

std::string StateJson(const TLoop& loop, const TStatsData* stats, const TSettings& settings,
                      const TMqttToday* today, const TLoop2* loop2) {
    const TSensorData& s = loop.Sensors;
    const TLoopConsoleData& c = loop.Console;
    TJsonWriter json;
    json.Reserve(900);
    TValueWriter v(json, settings);
    json.BeginObject();
    v.Temp("temp_out", s.TempOut);
    v.Humidity("hum_out", s.HumOut);
    v.Temp("temp_in", s.TempIn);
    v.Humidity("hum_in", s.HumIn);
    v.Temp("dew_point", loop.DewPoint);
    v.Temp("heat_index", loop.HeatIndex);
    v.Temp("wind_chill", loop.WindChill);
    v.Pressure("barometer", s.Barometer);
    v.Pressure("station_pressure", loop.StationPressure);
    v.Wind("wind_speed", s.WindSpeed);
    // The console's own 10-minute average: LOOP2 gives it in tenths, LOOP in whole mph.
    v.Wind("console_wind_speed_10min_avg",
           loop2 && loop2->Wind10MinAvg ? *loop2->Wind10MinAvg : c.Wind10MinAvg);
    v.Wind("wind_gust_10min_hi", stats ? stats->WindGust10MinHi : -1.0f);
    v.Direction("wind_dir", s.WindDir);
    v.RainRate("rain_rate", c.RainRate);
    v.Rain("rain_day", c.RainDay);
    v.Rain("rain_storm", c.RainStorm);
    v.Rain("rain_month", c.RainMonth);
    v.Rain("rain_year", c.RainYear);
    v.Solar("solar", s.Solar);
    v.Uv("uv_index", s.UvIndex);
    v.Rain("et_day", c.EtDay, TMqttQuantity::Evapotranspiration);
    v.Rain("et_month", c.EtMonth, TMqttQuantity::Evapotranspiration);
    v.Rain("et_year", c.EtYear, TMqttQuantity::Evapotranspiration);
    v.Volts("console_voltage", c.Voltage);
    json.Member("transmitter_battery", TWDisplayUtils::BatteryStr(c.BatteryStatus));
    json.Key("transmitter_battery_low");
    json.Bool(c.BatteryStatus != 0);
    json.Key("forecast");
    if (InRange(RangeForecastRule, c.ForecastRule))
        json.String(TWDisplayUtils::ForecastRuleStr(c.ForecastRule));
    else
        json.Null();
    json.Key("bar_trend");
    if (InRange(RangeBarTrend, c.BarTrend))
        json.String(TWDisplayUtils::BarTrendStr(c.BarTrend));
    else
        json.Null();
    json.Key("storm_start");
    if (InRange(RangeStormDate, c.StormStart))
        json.String(FormatDateTime("yyyy-mm-dd", c.StormStart, TWDisplayUtils::PointFormat()));
    else
        json.Null();
    // The console gives sunrise and sunset as times of the station's day; Home
    // Assistant wants moments.
    const TDateTime localDay = std::floor(TRuntime::Clock().UtcToLocal(loop.Time));
    for (const auto& [key, time] : {std::pair{"sunrise", c.Sunrise}, std::pair{"sunset", c.Sunset}}) {
        json.Key(key);
        if (InRange(RangeTimeOfDay, time))
            json.String(IsoUtc(TRuntime::Clock().LocalToUtc(localDay + time)));
        else
            json.Null();
    }
    // The optional sensors only where this station has them.
    for (size_t i = 0; i < kOptionalSensors.size(); ++i) {
        if (!OptionalPresent(s, i))
            continue;
        const char* key = kOptionalSensors[i].Field.c_str();
        if (i < 7)
            v.Temp(key, s.ExtraTemp[i]);
        else if (i < 14)
            v.Humidity(key, s.ExtraHum[i - 7]);
        else if (i < 18)
            v.Temp(key, s.SoilTemp[i - 14]);
        else if (i < 22)
            v.Temp(key, s.LeafTemp[i - 18]);
        else if (i < 26)
            v.SoilMoisture(key, s.SoilMoisture[i - 22]);
        else
            v.LeafWetness(key, s.LeafWetness[i - 26]);
    }
    json.Member("time", IsoUtc(loop.Time));
    // Today's highs and lows, each with its time (null without history).
    const TMqttToday none;
    const TMqttToday& t = today ? *today : none;
    auto when = [&](const char* key, double value, int64_t time) {
        json.Key(key);
        if (std::isnan(value) || time == 0)
            json.Null();
        else
            json.String(IsoUtc(DateTimeOfUnix(time)));
    };
    v.Temp("temp_out_high_today", std::isnan(t.TempHigh) ? -1000.0f : static_cast<float>(t.TempHigh));
    when("temp_out_high_today_time", t.TempHigh, t.TempHighTime);
    v.Temp("temp_out_low_today", std::isnan(t.TempLow) ? -1000.0f : static_cast<float>(t.TempLow));
    when("temp_out_low_today_time", t.TempLow, t.TempLowTime);
    v.Wind("wind_gust_high_today", std::isnan(t.GustHigh) ? -1.0f : static_cast<float>(t.GustHigh));
    when("wind_gust_high_today_time", t.GustHigh, t.GustTime);
    if (loop2) {
        // Absent ("no data" from the console) is written as null, as for every reading.
        const auto orNone = [](const std::optional<float>& x, float none) { return x ? *x : none; };
        v.Temp("console_thsw", orNone(loop2->Thsw, -1000.0f));
        v.Wind("console_wind_speed_2min_avg", orNone(loop2->Wind2MinAvg, -1.0f));
        v.Wind("console_wind_gust_10min_hi", orNone(loop2->Gust10Min, -1.0f));
        v.Direction("console_wind_gust_10min_hi_dir", loop2->GustDir.value_or(uint16_t{65535}));
        v.Rain("console_rain_15min_sum", orNone(loop2->Rain15Min, -1.0f), TMqttQuantity::RainSpan);
        v.Rain("console_rain_1hr_sum", orNone(loop2->RainHour, -1.0f), TMqttQuantity::RainSpan);
        v.Rain("console_rain_24hr_sum", orNone(loop2->Rain24Hours, -1.0f), TMqttQuantity::RainSpan);
    }
    json.EndObject();
    return json.Take();
}

std::string ArchiveJson(const TArchiveSample& a, const TSettings& settings) {
    const TSensorData& s = a.Sensors;
    const TArchiveExtras& x = a.Extras;
    TJsonWriter json;
    TValueWriter v(json, settings);
    json.BeginObject();
    json.Member("time", IsoUtc(a.Utc));
    json.Key("interval");
    json.Integer(x.Interval);
    v.Temp("temp_out", s.TempOut);
    v.Temp("temp_out_high", x.TempOutHigh);
    v.Temp("temp_out_low", x.TempOutLow);
    v.Humidity("hum_out", s.HumOut);
    v.Temp("temp_in", s.TempIn);
    v.Humidity("hum_in", s.HumIn);
    v.Pressure("barometer", s.Barometer);
    v.Wind("wind_speed", s.WindSpeed);
    v.Direction("wind_dir", s.WindDir);
    v.Wind("wind_gust", x.WindSpeedHigh);
    v.Direction("wind_gust_dir", x.WindDirHigh);
    v.Rain("rain", x.Rain);
    v.RainRate("rain_rate_high", x.RainRateHigh);
    v.Solar("solar", s.Solar);
    v.Solar("solar_high", x.SolarHigh);
    v.Uv("uv_index", s.UvIndex);
    v.Uv("uv_index_high", x.UvHigh);
    v.Rain("et", x.Et, TMqttQuantity::Evapotranspiration);
    json.EndObject();
    return json.Take();
}

} // namespace mqtt
