// Today's highs and lows as the shell hands them on: to the MQTT state message
// and to the window's "Today" panel, in the owner's units, from the keeper's store.
#include "VirtualTime.h"

#include "uHistoryKeeper.h"
#include "uSettings.h"
#include "uTodayHighLows.h"

#include <gtest/gtest.h>

namespace {

using F = THistoryField;

class TodayHighLowsTest : public VirtualTimeTest {
protected:
    TodayHighLowsTest() : keeper(":memory:") {
        // Yesterday 90 °F; today (2026-06-15 UTC) 60 °F at 01:00 up to 75 °F at 14:00,
        // a 30 mph gust at 11:00.
        std::vector<THistoryRecord> records;
        auto add = [&](int64_t t, double temp, double gust) {
            THistoryRecord r;
            r.Time = t;
            r.Interval = 5;
            r.Values.fill(kHistoryNoData);
            r.Values[static_cast<size_t>(F::TempOut)] = temp;
            r.Values[static_cast<size_t>(F::WindSpeedHigh)] = gust;
            r.Values[static_cast<size_t>(F::WindDirHigh)] = 180;
            r.Values[static_cast<size_t>(F::Rain)] = 0.01;
            records.push_back(r);
        };
        add(kToday - 3600, 90, 40);
        add(kToday + 3600, 60, 10);
        add(kToday + 11 * 3600, 70, 30);
        add(kToday + 14 * 3600, 75, 12);
        EXPECT_EQ(keeper.Store()->Insert(records), THistoryStatus::Ok);
    }
    static constexpr int64_t kToday = 1781481600; // 2026-06-15 00:00 UTC
    THistoryKeeper keeper;
};

TEST_F(TodayHighLowsTest, TheStateMessageAndThePanelGetTodaysFigures) {
    TMqttToday t;
    ASSERT_TRUE(TodayForMqtt(&keeper, kToday + 15 * 3600, t));
    EXPECT_EQ(t.TempHigh, 75);
    EXPECT_EQ(t.TempHighTime, kToday + 14 * 3600);
    EXPECT_EQ(t.TempLow, 60);
    EXPECT_EQ(t.TempLowTime, kToday + 3600);
    EXPECT_EQ(t.GustHigh, 30);
    EXPECT_EQ(t.GustTime, kToday + 11 * 3600);
    EXPECT_FALSE(TodayForMqtt(nullptr, kToday, t));

    TSettings& settings = TSettings::Instance();
    settings.UnitsTemp = utCelsius;
    settings.UnitsWind = uwKmh;
    const auto lines = TodayLines(&keeper, kToday + 15 * 3600, settings);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].Caption, "Outside temperature");
    EXPECT_EQ(lines[0].High, "23.9 °C");
    EXPECT_EQ(lines[0].HighTime, "14:00");
    EXPECT_EQ(lines[0].Low, "15.6 °C");
    EXPECT_EQ(lines[0].LowTime, "01:00");
    bool gust = false;
    for (const TTodayLine& l : lines)
        if (l.Caption == "Wind gust") {
            gust = true;
            EXPECT_EQ(l.High, "48.3 km/h");
            EXPECT_EQ(l.HighTime, "11:00");
            EXPECT_EQ(l.Low, "");
        }
    EXPECT_TRUE(gust);
    EXPECT_EQ(lines.back().Caption, "Rain");
    EXPECT_EQ(lines.back().High, "0.03 in");
    EXPECT_TRUE(TodayLines(nullptr, kToday, settings).empty());
    TSettings::ResetForTests();
}

} // namespace
