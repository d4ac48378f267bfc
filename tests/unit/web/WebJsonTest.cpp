// The documents of the web API: every live value named, in the console's unit and
// rounded to its kind's decimals; a reading the station lacks is null; the health
// rule for uptime monitors.
#include "VirtualTime.h"

#include "uLoop.h"
#include "uLoopStats.h"
#include "uValueServer.h"
#include "uWebJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

namespace {

class WebJsonTest : public VirtualTimeTest {
protected:
    WebJsonTest() {
        TValueServer::Instance().ResetForTests();
        TValueServer::Instance().Language = 1;
        TValueServer::Instance().Load(
            (std::filesystem::path(BREVIO_FIXTURES) / ".." / ".." / "data" / "English.ini").string());
    }
    ~WebJsonTest() override { TValueServer::Instance().ResetForTests(); }
};

// A packet with a value of its own in every field, so a value put under the wrong
// name or in the wrong unit shows.
TLoop DistinctLoop() {
    TLoop l;
    l.Time = 46188.5 + 7.0 / 86400.0; // 2026-06-15 12:00:07 UTC
    TSensorData& s = l.Sensors;
    s.Barometer = 30.123f;
    s.TempIn = 71.2f;
    s.HumIn = 41;
    s.TempOut = 55.56f; // 55.6 in the document, not 55.560001373291016
    s.HumOut = 67;
    s.WindSpeed = 12;
    s.WindDir = 271;
    for (int i = 0; i < 7; ++i) {
        s.ExtraTemp[i] = 10.0f + static_cast<float>(i);
        s.ExtraHum[i] = static_cast<uint8_t>(20 + i);
    }
    s.ExtraTemp[6] = 65535; // sensor 7 absent
    s.ExtraHum[6] = 255;
    for (int i = 0; i < 4; ++i) {
        s.SoilTemp[i] = 30.0f + static_cast<float>(i);
        s.LeafTemp[i] = 50.0f + static_cast<float>(i);
        s.SoilMoisture[i] = 100.0f + static_cast<float>(i);
        s.LeafWetness[i] = static_cast<uint8_t>(4 + i);
    }
    s.UvIndex = 3.4f;
    s.Solar = 815;
    TLoopConsoleData& c = l.Console;
    c.BarTrend = -20;
    c.Wind10MinAvg = 9;
    c.RainRate = 0.36f;
    c.RainStorm = 1.23f;
    c.RainDay = 0.45f;
    c.RainMonth = 2.34f;
    c.RainYear = 12.5f;
    c.EtDay = 0.125f;
    c.EtMonth = 1.5f;
    c.EtYear = 20.25f;
    c.Voltage = 4.72f;
    c.ForecastIcon = 6;
    c.ForecastRule = 45;
    c.Sunrise = 6.0 / 24 + 12.0 / 1440; // 06:12
    c.Sunset = 20.0 / 24 + 47.0 / 1440; // 20:47
    c.StormStart = 46185;               // 2026-06-12
    l.DewPoint = 44.4f;
    l.HeatIndex = 56.1f;
    l.Humidex = 57.2f;
    l.WindChill = 53.3f;
    l.StationPressure = 29.512f;
    l.AltimeterASOS = 30.111f;
    l.AltimeterMADIS = 30.099f;
    l.SeaLevelPressureM = 30.125f;
    l.SeaLevelPressureU = 30.127f;
    return l;
}

struct TExpected {
    const char* Name;
    double Value; // NaN: null
    const char* Unit;
};

void ExpectValues(const QJsonObject& values, const std::vector<TExpected>& expected) {
    for (const TExpected& e : expected) {
        SCOPED_TRACE(e.Name);
        ASSERT_TRUE(values.contains(e.Name));
        const QJsonObject entry = values.value(e.Name).toObject();
        EXPECT_EQ(entry.value("unit").toString().toStdString(), e.Unit);
        if (std::isnan(e.Value))
            EXPECT_TRUE(entry.value("value").isNull());
        else
            EXPECT_EQ(entry.value("value").toDouble(), e.Value);
    }
}

TEST_F(WebJsonTest, CurrentNamesEveryValueInItsUnit) {
    const TLoop loop = DistinctLoop();
    TWebSnapshot snap;
    snap.Loop = &loop;
    snap.Version.Model = 2;
    snap.Version.Date = 41030; // 2012-05-01
    snap.Version.Revision = "B";
    snap.Elevation = 520;
    snap.Connected = true;
    snap.ConnectionLamp = TLampColor::Lime;
    snap.AprsLamp = TLampColor::Red;
    snap.MqttLamp = TLampColor::Lime;
    snap.AgeSeconds = 3;
    const QJsonObject doc = WebJson::Current(snap);
    const double nan = std::nan("");
    ExpectValues(doc.value("values").toObject(), {
                                                     {"barometer", 30.123, "inHg"},
                                                     {"temp_in", 71.2, "°F"},
                                                     {"hum_in", 41, "%"},
                                                     {"temp_out", 55.6, "°F"},
                                                     {"hum_out", 67, "%"},
                                                     {"wind_speed", 12, "mph"},
                                                     {"wind_dir", 271, "°"},
                                                     {"extra_temp_1", 10, "°F"},
                                                     {"extra_temp_6", 15, "°F"},
                                                     {"extra_temp_7", nan, "°F"},
                                                     {"extra_hum_2", 21, "%"},
                                                     {"extra_hum_7", nan, "%"},
                                                     {"soil_temp_4", 33, "°F"},
                                                     {"leaf_temp_2", 51, "°F"},
                                                     {"soil_moisture_3", 102, "cb"},
                                                     {"leaf_wetness_1", 4, "0-15"},
                                                     {"uv_index", 3.4, "index"},
                                                     {"solar", 815, "W/m²"},
                                                     {"console_wind_speed_10min_avg", 9, "mph"},
                                                     {"rain_rate", 0.36, "in/h"},
                                                     {"rain_storm", 1.23, "in"},
                                                     {"rain_day", 0.45, "in"},
                                                     {"rain_month", 2.34, "in"},
                                                     {"rain_year", 12.5, "in"},
                                                     {"et_day", 0.125, "in"},
                                                     {"et_month", 1.5, "in"},
                                                     {"et_year", 20.25, "in"},
                                                     {"console_voltage", 4.72, "V"},
                                                     {"dew_point", 44.4, "°F"},
                                                     {"heat_index", 56.1, "°F"},
                                                     {"humidex", 57.2, "°F"},
                                                     {"wind_chill", 53.3, "°F"},
                                                     {"station_pressure", 29.512, "inHg"},
                                                     {"altimeter_asos", 30.111, "inHg"},
                                                     {"altimeter_madis", 30.099, "inHg"},
                                                     {"sea_level_pressure_m", 30.125, "inHg"},
                                                     {"sea_level_pressure_u", 30.127, "inHg"},
                                                 });
    const QJsonObject values = doc.value("values").toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_FALSE(it.value().toObject().value("unit").toString().isEmpty())
            << "every value names its unit";
    }
    EXPECT_EQ(values.value("sunrise").toObject().value("value").toString(), "06:12");
    EXPECT_EQ(values.value("sunset").toObject().value("value").toString(), "20:47");
    EXPECT_EQ(values.value("storm_start").toObject().value("value").toString(), "2026-06-12");

    EXPECT_EQ(doc.value("time").toString(), "2026-06-15T12:00:07Z");
    EXPECT_EQ(doc.value("time_ms").toInteger(), 1781524807000);
    EXPECT_EQ(doc.value("age_s").toInteger(), 3);
    const QJsonObject station = doc.value("station").toObject();
    EXPECT_EQ(station.value("model").toString(), "Vantage Pro 2");
    EXPECT_EQ(station.value("firmware").toObject().value("date").toString(), "2012-05-01");
    EXPECT_EQ(station.value("elevation").toObject().value("value").toDouble(), 520);
    EXPECT_EQ(station.value("elevation").toObject().value("unit").toString(), "ft");
    EXPECT_TRUE(station.value("connected").toBool());
    const QJsonObject lamps = doc.value("lamps").toObject();
    EXPECT_EQ(lamps.value("connection").toString(), "lime");
    EXPECT_EQ(lamps.value("aprs").toString(), "red");
    EXPECT_EQ(lamps.value("mqtt").toString(), "lime");
    // The same lamps as states, for a client that should not read colours.
    const QJsonObject states = doc.value("lamp_states").toObject();
    EXPECT_EQ(states.value("connection").toString(), "ok");
    EXPECT_EQ(states.value("receive").toString(), "off"); // gray
    EXPECT_EQ(states.value("aprs").toString(), "failing");
    EXPECT_EQ(states.value("mqtt").toString(), "ok");
    const QJsonObject forecast = doc.value("forecast").toObject();
    EXPECT_EQ(forecast.value("rule").toInt(), 45);
    EXPECT_EQ(forecast.value("text").toString(), "Increasing clouds with little temperature change.");
    EXPECT_EQ(forecast.value("icon").toInt(), 6);
    EXPECT_EQ(doc.value("bar_trend").toObject().value("code").toInt(), -20);
    EXPECT_FALSE(doc.value("bar_trend").toObject().value("text").toString().isEmpty());
}

TEST_F(WebJsonTest, CurrentBeforeAnyPacketHasNoValuesAndNoTime) {
    TWebSnapshot snap; // no packet, no station reply
    const QJsonObject doc = WebJson::Current(snap);
    EXPECT_TRUE(doc.value("time").isNull());
    EXPECT_TRUE(doc.value("age_s").isNull());
    EXPECT_TRUE(doc.value("values").toObject().isEmpty());
    EXPECT_TRUE(doc.value("station").toObject().value("model").isNull());
    EXPECT_TRUE(doc.value("forecast").isNull());
}

TEST_F(WebJsonTest, StatsNameEveryAverageAndSumInItsUnit) {
    TStatsData st;
    st.Barometer1MinLow = 29.876f;
    st.Temp5MinAvg = 61.25f;
    st.Humidity1MinAvg = 58;
    st.Rain1MinSum = 0.01f;
    st.Rain1HrSum = 0.12f;
    st.Rain24HrSum = 1.05f;
    st.WindSpeed1MinAvg = 4;
    st.WindSpeed2MinAvg = 5;
    st.WindSpeed5MinAvg = 6;
    st.WindSpeed10MinAvg = 7;
    st.WindDir1MinAvg = 181;
    st.WindDir2MinAvg = 182;
    st.WindGust5MinHi = 18;
    st.WindGust10MinHi = 21;
    st.Solar5MinAvg = 402;
    st.DewPoint1MinAvg = 48.8f;
    st.StationPressure1MinLow = 29.333f;
    st.AltimeterASOS1MinLow = 29.911f;
    st.AltimeterMADIS1MinLow = 65535; // not computed: null, not a number out of range
    const QJsonObject doc = WebJson::Stats(st, 2);
    ExpectValues(doc.value("values").toObject(), {
                                                     {"barometer_1min_low", 29.876, "inHg"},
                                                     {"temp_5min_avg", 61.3, "°F"},
                                                     {"humidity_1min_avg", 58, "%"},
                                                     {"rain_1min_sum", 0.01, "in"},
                                                     {"rain_1hr_sum", 0.12, "in"},
                                                     {"rain_24hr_sum", 1.05, "in"},
                                                     {"wind_speed_1min_avg", 4, "mph"},
                                                     {"wind_speed_2min_avg", 5, "mph"},
                                                     {"wind_speed_5min_avg", 6, "mph"},
                                                     {"wind_speed_10min_avg", 7, "mph"},
                                                     {"wind_dir_1min_avg", 181, "°"},
                                                     {"wind_dir_2min_avg", 182, "°"},
                                                     {"wind_gust_5min_hi", 18, "mph"},
                                                     {"wind_gust_10min_hi", 21, "mph"},
                                                     {"solar_5min_avg", 402, "W/m²"},
                                                     {"dew_point_1min_avg", 48.8, "°F"},
                                                     {"station_pressure_1min_low", 29.333, "inHg"},
                                                     {"altimeter_asos_1min_low", 29.911, "inHg"},
                                                     {"altimeter_madis_1min_low", std::nan(""), "inHg"},
                                                 });
    EXPECT_EQ(doc.value("age_s").toInteger(), 2);
}

TEST_F(WebJsonTest, HealthyWhileTheNewestPacketIsAMinuteOldAtMost) {
    struct TCase {
        int64_t Age;
        bool Healthy;
        const char* Reason;
    };
    for (const TCase& c : {TCase{-1, false, "no packet received yet"}, TCase{0, true, ""},
                           TCase{59, true, ""}, TCase{60, true, ""}, TCase{61, false, "last packet 61 s ago"},
                           TCase{3600, false, "last packet 3600 s ago"}}) {
        SCOPED_TRACE(c.Age);
        const TWebHealth h = WebHealth(c.Age);
        EXPECT_EQ(h.Healthy, c.Healthy);
        EXPECT_EQ(h.Reason, c.Reason);
        const QJsonObject doc = WebJson::Health(h, c.Age);
        EXPECT_EQ(doc.value("status").toString(), c.Healthy ? "ok" : "stale");
        EXPECT_EQ(doc.value("reason").toString().toStdString(), c.Reason);
    }
}

TEST_F(WebJsonTest, TheApiListNamesEveryValueOfEachDocumentWithItsUnit) {
    const TLoop loop = DistinctLoop();
    TWebSnapshot snap;
    snap.Loop = &loop;
    snap.Loop2 = TLoop2{}; // the console's LOOP2 figures are listed too
    const QJsonObject api = WebJson::ApiFields({{"temp_out", "°F"}, {"rain", "in"}});
    auto listed = [&](const char* document) {
        std::map<QString, QString> units;
        for (const QJsonValue& f : api.value(document).toObject().value("values").toArray())
            units[f.toObject().value("name").toString()] = f.toObject().value("unit").toString();
        return units;
    };
    const auto current = listed("/api/current");
    const QJsonObject values = WebJson::Current(snap).value("values").toObject();
    EXPECT_EQ(current.size(), static_cast<size_t>(values.size()));
    for (auto it = values.begin(); it != values.end(); ++it)
        EXPECT_EQ(current.count(it.key()) ? current.at(it.key()) : QString("(missing)"),
                  it.value().toObject().value("unit").toString())
            << it.key().toStdString();
    EXPECT_EQ(listed("/api/stats").size(),
              static_cast<size_t>(WebJson::Stats(TStatsData{}, 1).value("values").toObject().size()));
    EXPECT_EQ(listed("/api/history").at("rain"), "in");
    EXPECT_TRUE(api.value("times").toString().contains("_ms"));
}

} // namespace
