// The texts the publisher sends: values in both unit systems, absent readings as null,
// and topics that outside input cannot break.
#include "../files/ShellFakes.h"
#include "FakeMqttClient.h"
#include "uLoop2.h"
#include "uMqttMessages.h"
#include "uVpRecords.h"

#include "BrevioVersion.h"

using namespace shellfakes;

class MqttMessagesTest : public ShellFilesTest {};

TEST_F(MqttMessagesTest, StateValuesInBothUnitSystems) {
    TLoop loop = SampleLoop();
    loop.Console.RainStorm = 0.5f;
    loop.Console.EtDay = 0.123f;
    loop.Console.Voltage = 4.71f;
    TStatsData stats = SampleStats();
    struct Row {
        const char* field;
        const char* us;
        const char* metric;
    };
    const Row rows[] = {
        {"temp_out", "68.2", "20.1"},
        {"hum_out", "63", "63"},
        {"temp_in", "71.5", "21.9"},
        {"dew_point", "55.0", "12.8"},
        {"barometer", "29.920", "1013.2"},
        {"station_pressure", "29.123", "986.2"},
        {"wind_speed", "7.0", "11.3"},
        {"console_wind_speed_10min_avg", "5.3", "8.5"},
        {"wind_gust_10min_hi", "14.5", "23.3"},
        {"wind_dir", "225", "225"},
        {"rain_rate", "0.04", "1.0"},
        {"rain_day", "0.10", "2.5"},
        {"rain_storm", "0.50", "12.7"},
        {"rain_year", "12.35", "313.6"},
        {"solar", "512", "512"},
        {"uv_index", "4.5", "4.5"},
        {"et_day", "0.123", "3.12"},
        {"console_voltage", "4.71", "4.71"},
        {"time", "\"2026-06-15T12:00:03+00:00\"", "\"2026-06-15T12:00:03+00:00\""},
    };
    for (uint8_t units : {0, 1}) {
        settings.MqttUnits = units;
        const std::string json = mqtt::StateJson(loop, &stats, settings);
        for (const Row& r : rows)
            EXPECT_EQ(JsonMember(json, r.field), units ? r.metric : r.us) << r.field << " in " << json;
    }
}

TEST_F(MqttMessagesTest, TheConsolesLoop2FiguresOnlyWithALoop2Packet) {
    const TLoop loop = SampleLoop();
    const TStatsData stats = SampleStats();
    TLoop2 l2;
    l2.Thsw = 84;
    l2.Wind2MinAvg = 8.7f;
    l2.Wind10MinAvg = 6.4f;
    l2.Gust10Min = 21;
    l2.GustDir = 292;
    l2.Rain15Min = 0.03f;
    l2.RainHour = 0.09f;
    l2.Rain24Hours = std::nullopt; // the console's "no data"
    const struct {
        const char* field;
        const char* us;
        const char* metric;
    } rows[] = {
        {"console_thsw", "84.0", "28.9"},
        {"console_wind_speed_2min_avg", "8.7", "14.0"},
        // The same quantity as LOOP's whole-mph figure: one name, LOOP2's tenths.
        {"console_wind_speed_10min_avg", "6.4", "10.3"},
        {"console_wind_gust_10min_hi", "21.0", "33.8"},
        {"console_wind_gust_10min_hi_dir", "292", "292"},
        {"console_rain_15min_sum", "0.03", "0.8"},
        {"console_rain_1hr_sum", "0.09", "2.3"},
        {"console_rain_24hr_sum", "null", "null"},
    };
    for (uint8_t units : {0, 1}) {
        settings.MqttUnits = units;
        const std::string json = mqtt::StateJson(loop, &stats, settings, nullptr, &l2);
        for (const auto& r : rows)
            EXPECT_EQ(JsonMember(json, r.field), units ? r.metric : r.us) << r.field << " in " << json;
    }
    settings.MqttUnits = 0;
    const std::string without = mqtt::StateJson(loop, &stats, settings);
    EXPECT_EQ(without.find("console_thsw"), std::string::npos) << without;
    EXPECT_EQ(JsonMember(without, "console_wind_speed_10min_avg"), "5.3");
    // A sensor marked bad leaves the console's figure made from it out too.
    settings.BadWindDir = true;
    settings.BadRain = true;
    const std::string bad = mqtt::StateJson(loop, &stats, settings, nullptr, &l2);
    EXPECT_EQ(JsonMember(bad, "console_wind_gust_10min_hi_dir"), "null");
    EXPECT_EQ(JsonMember(bad, "console_rain_1hr_sum"), "null");
    EXPECT_EQ(JsonMember(bad, "console_wind_gust_10min_hi"), "21.0");
}

TEST_F(MqttMessagesTest, TodaysHighsAndLowsWithTheirTimes) {
    TMqttToday today;
    today.TempHigh = 81.5, today.TempHighTime = 1781535600; // 2026-06-15 15:00 UTC
    today.TempLow = 59.9, today.TempLowTime = 1781503200;   // 06:00
    today.GustHigh = 25, today.GustTime = 1781532000;       // 14:00
    const TStatsData stats = SampleStats();
    settings.MqttUnits = 1;
    const std::string json = mqtt::StateJson(SampleLoop(), &stats, settings, &today);
    EXPECT_EQ(JsonMember(json, "temp_out_high_today"), "27.5");
    EXPECT_EQ(JsonMember(json, "temp_out_high_today_time"), "\"2026-06-15T15:00:00+00:00\"");
    EXPECT_EQ(JsonMember(json, "temp_out_low_today"), "15.5");
    EXPECT_EQ(JsonMember(json, "temp_out_low_today_time"), "\"2026-06-15T06:00:00+00:00\"");
    EXPECT_EQ(JsonMember(json, "wind_gust_high_today"), "40.2");
    EXPECT_EQ(JsonMember(json, "wind_gust_high_today_time"), "\"2026-06-15T14:00:00+00:00\"");
    // No history, or a day without a gust yet: null, time and all.
    today.GustHigh = std::numeric_limits<double>::quiet_NaN();
    const std::string partial = mqtt::StateJson(SampleLoop(), &stats, settings, &today);
    EXPECT_EQ(JsonMember(partial, "wind_gust_high_today"), "null");
    EXPECT_EQ(JsonMember(partial, "wind_gust_high_today_time"), "null");
    const std::string none = mqtt::StateJson(SampleLoop(), &stats, settings);
    for (const char* field : {"temp_out_high_today", "temp_out_high_today_time", "temp_out_low_today"})
        EXPECT_EQ(JsonMember(none, field), "null") << field;
}

TEST_F(MqttMessagesTest, AbsentOrBadReadingsAreNull) {
    TLoop loop = SampleLoop();
    loop.Sensors.TempOut = 3276.7f; // the console's "no sensor"
    loop.Sensors.HumOut = 255;
    loop.Sensors.Solar = 32767;
    loop.Sensors.Barometer = 0;
    settings.BadWindSpeed = true; // the user's "this sensor is broken"
    TStatsData stats = SampleStats();
    const std::string json = mqtt::StateJson(loop, &stats, settings);
    for (const char* field :
         {"temp_out", "hum_out", "solar", "barometer", "wind_speed", "wind_gust_10min_hi", "wind_chill"})
        EXPECT_EQ(JsonMember(json, field), "null") << field;
    EXPECT_EQ(JsonMember(json, "wind_dir"), "225");
    // Without statistics there is no gust to tell.
    EXPECT_EQ(JsonMember(mqtt::StateJson(SampleLoop(), nullptr, settings), "wind_gust_10min_hi"), "null");
}

TEST_F(MqttMessagesTest, TopicsFromOutsideInputStayWithinTheirLevel) {
    struct Case {
        const char* wunderId;
        const char* callsign;
        const char* topic;
        const char* base;
        const char* node;
    };
    const Case cases[] = {
        {"KXYZ12", "", "", "brevio/kxyz12", "brevio_kxyz12"},
        {"", "CW1234", "", "brevio/cw1234", "brevio_cw1234"},
        {"", "", "", "brevio/vantage", "brevio_vantage"},
        {"a/b+#c d", "", "", "brevio/a_b__c_d", "brevio_a_b__c_d"},
        {"", "", "/home//weather/", "home/weather", "home_weather"},
        {"", "", "sensors/#", "sensors/_", "sensors__"},
        {"", "", "+/+", "_/_", "___"},
        {"", "", "///", "brevio/vantage", "brevio_vantage"},
    };
    for (const Case& c : cases) {
        settings.WunderId = c.wunderId;
        settings.AprsCallsign = c.callsign;
        settings.MqttTopic = c.topic;
        EXPECT_EQ(mqtt::BaseTopic(settings), c.base) << c.wunderId << c.callsign << c.topic;
        EXPECT_EQ(mqtt::NodeId(mqtt::BaseTopic(settings)), c.node);
    }
    settings.MqttDiscoveryPrefix = "ha/#";
    EXPECT_EQ(mqtt::DiscoveryPrefix(settings), "ha/_");
}

TEST_F(MqttMessagesTest, TheDeviceNamesTheConsoleAndBrevio) {
    settings.WunderId = "KXYZ12";
    TVersionInfo version;
    version.Model = 2;
    version.Revision = "B";
    version.Date = 40000; // 2009-07-06
    const std::string cfg =
        mqtt::DiscoveryJson(mqtt::Sensors()[0], settings, "brevio/kxyz12", "brevio_kxyz12", version);
    EXPECT_NE(cfg.find("\"device\":{\"identifiers\":[\"brevio_kxyz12\"]"), std::string::npos) << cfg;
    EXPECT_EQ(JsonMember(cfg, "manufacturer"), "\"Davis\"");
    EXPECT_EQ(JsonMember(cfg, "model"), "\"Vantage Pro 2\"");
    EXPECT_EQ(JsonMember(cfg, "hw_version"), "\"firmware 2009-07-06 Rev B\"");
    EXPECT_EQ(JsonMember(cfg, "sw_version"), "\"" BREVIO_PRODUCT_NAME " " BREVIO_FILE_VERSION "\"");
}
