// The 24-hour trend history: seeded from archive records, extended a minute at a
// time from LOOP packets, never holding more than a day.
#include "VirtualTime.h"
#include "uLoop.h"
#include "uTrendHistory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Feeds hand-made archive records and live packets to a trend history and checks the samples it
// keeps. Record and Packet build the input; a test seeds the history first and then adds packets
// that carry their own time, so no clock has to run. Results are read from Samples() or caught by
// the OnReset and OnAppend handlers.
constexpr TDateTime kStart = 46188.5; // 2026-06-15 12:00 UTC

TArchiveSample Record(double minutesAfterStart, float temp, uint8_t hum, float rain, float gust = 9) {
    TArchiveSample r;
    r.Utc = kStart + minutesAfterStart / 1440.0;
    r.Sensors.TempOut = temp;
    r.Sensors.HumOut = hum;
    r.Sensors.Barometer = 29.9f;
    r.Sensors.WindSpeed = 4;
    r.Sensors.Solar = 65535; // no sensor
    r.Sensors.UvIndex = 255;
    r.Extras.WindSpeedHigh = gust;
    r.Extras.Rain = rain;
    return r;
}

TLoop Packet(float temp, float wind, float rainDay, float rainRate = 0) {
    TLoop l;
    l.Sensors.TempOut = temp;
    l.Sensors.HumOut = 60;
    l.Sensors.Barometer = 30.0f;
    l.Sensors.WindSpeed = wind;
    l.Sensors.Solar = 420;
    l.Sensors.UvIndex = 3.5f;
    l.DewPoint = temp - 10;
    l.Console.RainDay = rainDay;
    l.Console.RainRate = rainRate;
    return l;
}

TEST(TrendHistory, SeedKeepsTheRecordsWithDewPointAndARunningRainTotal) {
    TTrendHistory h;
    int resets = 0;
    h.OnReset = TTrendEvent([&](TTrendHistory*) { ++resets; });
    // Rain adds up from record to record: 0.00, then 0.02, then 0.02 + 0.01 = 0.03. The humidity
    // of 255 and the temperature of 3276.7 mark absent readings, which must turn into NaN instead
    // of being plotted.
    h.Seed({Record(0, 60.0f, 50, 0.00f), Record(5, 61.0f, 255, 0.02f), Record(10, 3276.7f, 40, 0.01f)});
    ASSERT_EQ(h.Samples().size(), 3u);
    EXPECT_EQ(resets, 1);
    EXPECT_NEAR(h.Samples()[0].DewPoint, 41.2f, 0.3f); // 60 °F at 50 %
    EXPECT_TRUE(std::isnan(h.Samples()[1].DewPoint));  // no humidity
    EXPECT_TRUE(std::isnan(h.Samples()[2].TempOut));   // no sensor
    EXPECT_TRUE(std::isnan(h.Samples()[0].Solar));
    EXPECT_FLOAT_EQ(h.Samples()[0].WindGust, 9.0f);
    EXPECT_FLOAT_EQ(h.Samples()[1].RainTotal, 0.02f);
    EXPECT_FLOAT_EQ(h.Samples()[2].RainTotal, 0.03f);
}

TEST(TrendHistory, PacketsOfAMinuteBecomeOneSampleWhenTheNextMinuteBegins) {
    TTrendHistory h;
    h.Seed({Record(-1, 60.0f, 50, 0.0f)});
    std::vector<TTrendSample> appended;
    h.OnAppend = TTrendSampleEvent([&](TTrendHistory*, const TTrendSample& s) { appended.push_back(s); });
    const auto at = [](double seconds) { return kStart + seconds / 86400.0; };
    h.AddLoop(Packet(70.0f, 4, 0.10f), at(2));
    h.AddLoop(Packet(70.5f, 12, 0.11f, 0.6f), at(30));
    h.AddLoop(Packet(71.0f, 8, 0.12f), at(58));
    EXPECT_TRUE(appended.empty());
    // After midnight the day's rain starts again from 0.
    h.AddLoop(Packet(71.5f, 2, 0.01f), at(62));
    // Only a packet of a later minute closes a sample: the one at 62 s closes the first minute,
    // this one the second. Its own minute stays open, so two samples are reported.
    h.AddLoop(Packet(71.5f, 2, 0.01f), at(125));
    ASSERT_EQ(appended.size(), 2u);
    const TTrendSample& first = appended[0];
    // The sample is stamped with the end of its minute, not with the 58 s of its last packet.
    EXPECT_DOUBLE_EQ(first.Utc, kStart + 1 / 1440.0);
    EXPECT_FLOAT_EQ(first.TempOut, 71.0f);
    EXPECT_FLOAT_EQ(first.DewPoint, 61.0f);
    EXPECT_FLOAT_EQ(first.WindSpeed, 8.0f);
    // Gust and rain rate keep the highest value of the minute, while the temperature is that of
    // the last packet.
    EXPECT_FLOAT_EQ(first.WindGust, 12.0f);
    EXPECT_FLOAT_EQ(first.RainRate, 0.6f);
    // Rain is the growth of the day counter, 0.12 - 0.10, so the first packet only sets the base.
    // When the counter falls, the new reading counts in full.
    EXPECT_NEAR(first.Rain, 0.02f, 1e-6);
    EXPECT_NEAR(appended[1].Rain, 0.01f, 1e-6);
    EXPECT_NEAR(appended[1].RainTotal, 0.03f, 1e-6);
    EXPECT_EQ(h.Samples().size(), 3u);
}

TEST(TrendHistory, HoldsNoMoreThanADay) {
    TTrendHistory h;
    std::vector<TArchiveSample> seed;
    // The 288 records reach from 1440 to 5 minutes before kStart, with the rain at minute -1380.
    for (int m = 0; m < 24 * 60; m += 5)
        seed.push_back(Record(m - 24 * 60, 60.0f, 50, m == 60 ? 0.5f : 0.0f));
    h.Seed(seed);
    // Two days of packets, one every 2.5 s.
    for (int i = 0; i < 2 * 86400 * 2 / 5; ++i)
        h.AddLoop(Packet(65.0f, 3, 0.0f), kStart + i * 2.5 / 86400.0);
    EXPECT_LE(h.Samples().size(), TTrendHistory::kMaxSamples);
    EXPECT_GE(h.Samples().front().Utc, h.Samples().back().Utc - 1.0);
    // The seeded shower has left the window and with it the total.
    EXPECT_FLOAT_EQ(h.Samples().back().RainTotal, 0.0f);
}

} // namespace
