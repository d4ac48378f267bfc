// /api/current's additions from the console itself: the setup facts in the
// station block, and the LOOP2 figures named as the console's beside Brevio's.
#include "VirtualTime.h"

#include "uLoop.h"
#include "uWebJson.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

#include <gtest/gtest.h>

TEST(WebJsonConsole, StationBlockAndLoop2FiguresAreTheConsoles) {
    TLoop loop;
    loop.Console.Wind10MinAvg = 12;
    TWebSnapshot snap;
    snap.Loop = &loop;
    // Without a setup read or a LOOP2 packet: null facts, no console figures.
    QJsonObject doc = WebJson::Current(snap);
    QJsonObject station = doc.value("station").toObject();
    EXPECT_TRUE(station.value("archive_interval").toObject().value("value").isNull());
    EXPECT_TRUE(station.value("time_zone").isNull());
    EXPECT_FALSE(doc.value("values").toObject().contains("console_thsw"));
    EXPECT_EQ(doc.value("values").toObject().value("console_wind_speed_10min_avg").toObject().value("value"),
              12);

    TVpSetup setup;
    setup.ArchiveMinutes = 10;
    setup.SetupBits = 0x10; // 0.2 mm
    setup.LatitudeTenths = 476;
    setup.LongitudeTenths = -1223;
    setup.UseGmtOffset = true;
    setup.GmtOffset = -800;
    snap.ConsoleSetup = setup;
    TLoop2 l2;
    l2.Thsw = 71;
    l2.Wind2MinAvg = 8.7f;
    l2.Wind10MinAvg = 12.3f;
    l2.Gust10Min = 21;
    l2.GustDir = 292;
    l2.Rain15Min = 0.03f;
    l2.RainHour = 0.09f;
    l2.Rain24Hours = 0.4f;
    snap.Loop2 = l2;
    doc = WebJson::Current(snap);
    station = doc.value("station").toObject();
    EXPECT_EQ(station.value("archive_interval").toObject().value("value").toInt(), 10);
    EXPECT_EQ(station.value("archive_interval").toObject().value("unit").toString(), "min");
    EXPECT_EQ(station.value("rain_collector").toString(), "0.2mm");
    EXPECT_DOUBLE_EQ(station.value("latitude").toObject().value("value").toDouble(), 47.6);
    EXPECT_DOUBLE_EQ(station.value("longitude").toObject().value("value").toDouble(), -122.3);
    EXPECT_EQ(station.value("time_zone").toString(), "GMT-08:00");
    const QJsonObject v = doc.value("values").toObject();
    const struct {
        const char* Name;
        double Value;
        const char* Unit;
    } expected[] = {
        {"console_thsw", 71, "°F"},
        {"console_wind_speed_2min_avg", 8.7, "mph"},
        // LOOP's whole-mph figure of the same quantity gives way to LOOP2's tenths.
        {"console_wind_speed_10min_avg", 12.3, "mph"},
        {"console_wind_gust_10min_hi", 21, "mph"},
        {"console_wind_gust_10min_hi_dir", 292, "°"},
        {"console_rain_15min_sum", 0.03, "in"},
        {"console_rain_1hr_sum", 0.09, "in"},
        {"console_rain_24hr_sum", 0.4, "in"},
    };
    for (const auto& e : expected) {
        const QJsonObject o = v.value(e.Name).toObject();
        EXPECT_DOUBLE_EQ(o.value("value").toDouble(), e.Value) << e.Name;
        EXPECT_EQ(o.value("unit").toString().toStdString(), e.Unit) << e.Name;
    }
    // The LOOP packet's figures stay beside them.
    EXPECT_TRUE(v.contains("wind_speed"));
    // /api lists the LOOP2 names with the rest.
    QJsonArray listed = WebJson::ApiFields({}).value("/api/current").toObject().value("values").toArray();
    for (const auto& e : expected)
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const QJsonValue& f) {
            return f.toObject().value("name").toString() == e.Name &&
                   f.toObject().value("unit").toString().toStdString() == e.Unit;
        })) << e.Name;
}
