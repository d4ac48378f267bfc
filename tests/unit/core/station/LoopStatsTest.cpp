// Running statistics over LOOP packets and archive records, the statistics
// record, and the APRS weather report in both its forms.
#include "VirtualTime.h"
#include "uLoopStats.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"
#include "uWxUtilsUS.h"

#include <gtest/gtest.h>

namespace {

// Feeds hand-made packets and archive records into TLoopRunning and checks the statistics and the
// APRS text that come out. Readings go in through AddLoop or AddArchive and come back through
// GetStats, AprsWeatherText or the two full-report methods. Tests move the virtual clock by hand
// and then call ExpireAll, so that samples which have aged out leave their windows without a new
// packet arriving. Absent() stamps a packet with the clock at that moment, so the clock has to be
// set first, and a packet used again later needs a new Time.
class LoopStatsTest : public VirtualTimeTest {
protected:
    // A packet in which every reading is absent; each test sets what it needs.
    TLoop Absent() {
        // The marker for "no reading" differs by quantity: 0 for pressures, 255 for humidity and
        // wind speed, 65535 for temperature, wind direction and solar. Zero would not do for all
        // of them, since 0 degrees and calm wind are real readings. The rain fields are not
        // touched here, so a rain test sets its own.
        TLoop l;
        l.Time = clock.NowUtc();
        l.Sensors.Barometer = 0;
        l.Sensors.TempOut = 65535;
        l.Sensors.HumOut = 255;
        l.Sensors.WindSpeed = 255;
        l.Sensors.WindDir = 65535;
        l.Sensors.Solar = 65535;
        l.DewPoint = 65535;
        l.StationPressure = l.AltimeterASOS = l.AltimeterMADIS = 0;
        return l;
    }
    // All switches off, so a test sees only the fields it switches on.
    static TAprsSettings Off() {
        // Callsign, passcode and coordinates keep their defaults; the passcode test relies on this
        // when it expects 0000.00N/00000.00W.
        TAprsSettings s;
        s.AprsWind = s.AprsTemperature = s.AprsLuminosity = s.AprsRain1hr = s.AprsRainMidnight =
            s.AprsRain24hr = s.AprsHumidity = s.AprsPressure = false;
        return s;
    }

    TLoopRunning running;
};

// A statistic without samples gives the same marker as an absent reading of its quantity, so a
// reader can use one check for both. Rain is the exception: a sum over no samples is a true 0.
TEST_F(LoopStatsTest, EmptyStatisticsGiveTheNoDataValues) {
    TStatsData st;
    running.GetStats(st);
    EXPECT_EQ(st.Barometer1MinLow, 0);
    EXPECT_EQ(st.Temp5MinAvg, 65535);
    EXPECT_EQ(st.Humidity1MinAvg, 255);
    EXPECT_EQ(st.Rain1HrSum, 0);
    EXPECT_EQ(st.WindSpeed2MinAvg, 255);
    EXPECT_EQ(st.WindDir2MinAvg, 65535);
    EXPECT_EQ(st.WindGust10MinHi, 255);
    EXPECT_EQ(st.Solar5MinAvg, 65535);
    EXPECT_EQ(st.DewPoint1MinAvg, 65535);
    EXPECT_EQ(st.AltimeterMADIS1MinLow, 0);
    // A packet of absent readings changes none of that.
    running.AddLoop(Absent());
    // A second structure is used so that values left in the first cannot make these checks pass.
    TStatsData again;
    running.GetStats(again);
    EXPECT_EQ(again.Barometer1MinLow, 0);
    EXPECT_EQ(again.Temp5MinAvg, 65535);
    EXPECT_EQ(again.Humidity1MinAvg, 255);
    EXPECT_EQ(again.WindSpeed1MinAvg, 255);
    EXPECT_EQ(again.WindDir1MinAvg, 65535);
    EXPECT_EQ(again.Solar5MinAvg, 65535);
    EXPECT_EQ(again.DewPoint1MinAvg, 65535);
    EXPECT_EQ(again.StationPressure1MinLow, 0);
}

TEST_F(LoopStatsTest, PacketsFillEveryStatistic) {
    const float bars[] = {29.912f, 29.905f, 29.920f};
    const float temps[] = {70.0f, 71.0f, 72.5f};
    const uint8_t hums[] = {50, 51, 53};
    const float winds[] = {4, 9, 5};
    // These directions straddle north. A plain mean would be (350 + 10 + 0) / 3 = 120, while
    // averaging them as directions gives 0, as expected below.
    const uint16_t dirs[] = {350, 10, 0};
    for (int i = 0; i < 3; ++i) {
        TLoop l = Absent();
        l.Sensors.Barometer = bars[i];
        l.Sensors.TempOut = temps[i];
        l.Sensors.HumOut = hums[i];
        l.Sensors.WindSpeed = winds[i];
        l.Sensors.WindDir = dirs[i];
        l.Sensors.Solar = static_cast<uint16_t>(400 + i);
        l.DewPoint = 50.0f + static_cast<float>(i);
        l.StationPressure = bars[i] - 0.5f;
        l.AltimeterASOS = bars[i] + 0.01f;
        l.AltimeterMADIS = bars[i] + 0.02f;
        running.AddLoop(l);
        // The step is in milliseconds, so the packets are 2 s apart. After the loop the clock
        // stands 6 s past the first one, and the later jump of 60 s makes them 66, 64 and 62 s
        // old, all beyond one minute.
        clock.Advance(2000);
    }
    TStatsData st;
    running.GetStats(st);
    EXPECT_FLOAT_EQ(st.Barometer1MinLow, 29.905f);
    EXPECT_FLOAT_EQ(st.Temp5MinAvg, 71.1667f); // 71.16666.. to four decimals
    EXPECT_EQ(st.Humidity1MinAvg, 51);
    EXPECT_FLOAT_EQ(st.WindSpeed1MinAvg, 6);
    EXPECT_FLOAT_EQ(st.WindSpeed10MinAvg, 6);
    EXPECT_FLOAT_EQ(st.WindGust5MinHi, 9);
    EXPECT_FLOAT_EQ(st.WindGust10MinHi, 9);
    EXPECT_EQ(st.WindDir1MinAvg, 0);
    EXPECT_EQ(st.WindDir2MinAvg, 0);
    EXPECT_EQ(st.Solar5MinAvg, 401);
    EXPECT_FLOAT_EQ(st.DewPoint1MinAvg, 51);
    EXPECT_FLOAT_EQ(st.StationPressure1MinLow, 29.405f);
    EXPECT_FLOAT_EQ(st.AltimeterASOS1MinLow, 29.915f);
    EXPECT_FLOAT_EQ(st.AltimeterMADIS1MinLow, 29.925f);
    // One minute on, the one-minute statistics are empty again; the 5-minute ones are not.
    clock.Advance(60000);
    running.ExpireAll();
    running.GetStats(st);
    EXPECT_EQ(st.Barometer1MinLow, 0);
    EXPECT_EQ(st.Humidity1MinAvg, 255);
    EXPECT_FLOAT_EQ(st.WindSpeed1MinAvg, 255);
    EXPECT_FLOAT_EQ(st.WindSpeed5MinAvg, 6);
    EXPECT_FLOAT_EQ(st.Temp5MinAvg, 71.1667f);
}

TEST_F(LoopStatsTest, RainAddsOnlyNewRain) {
    TLoop l = Absent();
    // A LOOP packet without new rain must leave no sample behind, which is why the count is
    // checked as well as the sum: a stored zero would give the same sum.
    l.RainIncrement = 0; // total unchanged
    running.AddLoop(l);
    TStatsData st;
    running.GetStats(st);
    EXPECT_EQ(st.Rain1MinSum, 0);
    EXPECT_EQ(running.Rain1Min().Count(), 0);
    for (int i = 0; i < 3; ++i) {
        // The packet object is used again, so its time has to follow the clock; otherwise all
        // three samples would share one timestamp and leave the window together. They land at 0,
        // 30 and 60 s and are read at 90 s.
        l.Time = clock.NowUtc();
        l.RainIncrement = 0.01f;
        running.AddLoop(l);
        clock.Advance(30000);
    }
    running.ExpireAll();
    running.GetStats(st);
    EXPECT_FLOAT_EQ(st.Rain1MinSum, 0.01f); // 90 s on: the packet of exactly a minute ago has left too
    EXPECT_FLOAT_EQ(st.Rain1HrSum, 0.03f);
    EXPECT_FLOAT_EQ(st.Rain24HrSum, 0.03f);
}

// An archive record covers an interval, so it brings an average and a high wind. Both must show
// up, the high in the gust statistics and the average unchanged in the averages.
TEST_F(LoopStatsTest, ArchiveRecordsAddTheirHighWindAndTheirRain) {
    TSensorData s;
    s.Barometer = 0;
    s.TempOut = 60;
    s.HumOut = 80;
    s.WindSpeed = 4;
    s.WindDir = 90;
    s.Solar = 65535;
    TArchiveExtras x;
    x.WindSpeedHigh = 10;
    x.Rain = 0;
    // Times are counted in days, so 10.0 / 86400 is ten seconds.
    running.AddArchive(s, x, clock.NowUtc() - 10.0 / 86400);
    TStatsData st;
    running.GetStats(st);
    EXPECT_FLOAT_EQ(st.WindGust5MinHi, 10);
    // The average of 4 and 10 alone would be 7. A third sample of 2 * 4 - 10 = -2 balances the
    // high, and (4 + 10 - 2) / 3 is 4 again while the maximum stays 10.
    EXPECT_FLOAT_EQ(st.WindSpeed5MinAvg, 4); // 4, 10 and -2
    EXPECT_FLOAT_EQ(st.Temp5MinAvg, 60);
    // The record carries no dew point, so it has to be worked out from its 80 % humidity and 60
    // degrees.
    EXPECT_NEAR(st.DewPoint1MinAvg, TWxUtilsUS::DewPoint(80, vfSonntag, 60), 1e-4);
    // A dry record is still a rain sample: it dates how far back the rain data reaches.
    EXPECT_EQ(running.Rain24Hr().Count(), 1);
    // The last time must come from the record's own stamp, ten seconds back, and not from the
    // moment it was added.
    EXPECT_LT(running.LastTime(), clock.NowUtc());
}

// APRS positions are written in degrees, minutes and hundredths of a minute, so seconds are
// divided by 60 and rounded: 30 s gives .50, 1 s gives .02, and 59 s gives .98, which never
// carries into the next minute. Latitude has two degree digits and longitude three, padded with
// zeros.
TEST_F(LoopStatsTest, AprsPositionAndTimeStamp) {
    struct Case {
        int latD, latM, latS;
        bool north;
        int lonD, lonM, lonS;
        bool west;
        const char* expected;
    } cases[] = {
        {49, 30, 0, true, 123, 7, 30, true, "4930.00N/12307.50W"},
        {5, 0, 3, false, 5, 0, 3, false, "0500.05S/00500.05E"},
        {0, 0, 0, true, 0, 0, 0, true, "0000.00N/00000.00W"},
        {89, 59, 59, true, 179, 59, 59, false, "8959.98N/17959.98E"},
        {33, 12, 20, true, 45, 1, 1, true, "3312.33N/04501.02W"},
    };
    TLoop l = Absent();
    // The stamp holds day, hour and minute, so the seven seconds must vanish: 151203z.
    l.Time = 46188.5 + (3 * 60 + 7) / 86400.0; // 15 June 2026 12:03:07 UTC
    running.AddLoop(l);
    for (const auto& c : cases) {
        TAprsSettings s = Off();
        s.AprsCallsign = "CW0001";
        s.AprsLatDegs = c.latD;
        s.AprsLatMins = c.latM;
        s.AprsLatSecs = c.latS;
        s.AprsLatNorth = c.north;
        s.AprsLongDegs = c.lonD;
        s.AprsLongMins = c.lonM;
        s.AprsLongSecs = c.lonS;
        s.AprsLongWest = c.west;
        EXPECT_EQ(running.GetAprsString(s),
                  std::string("CW0001>APRS,TCPXX*:@151203z") + c.expected + "_.../...g...t...h..b.....");
    }
}

// The path names how skerra logs in: CWOP's "-1" is an unverified login and
// says so with "TCPXX*"; a ham passcode logs in verified, and servers that refuse
// unverified traffic would drop its report if it still carried "TCPXX*".
TEST_F(LoopStatsTest, AprsPathFollowsThePasscode) {
    // The empty passcode counts as unverified like "-1", but "0" is a passcode like any other, so
    // a test for a non-zero number would choose the wrong path.
    const std::pair<const char*, const char*> cases[] = {
        {"-1", "TCPXX*"}, {"", "TCPXX*"}, {"24680", "TCPIP*"}, {"0", "TCPIP*"}};
    TLoop l = Absent();
    l.Time = 46188.5; // 15 June 2026 12:00 UTC
    running.AddLoop(l);
    for (const auto& [passcode, path] : cases) {
        TAprsSettings s = Off();
        s.AprsCallsign = "K0ABC";
        s.AprsPasscode = passcode;
        EXPECT_EQ(running.GetAprsString(s),
                  std::string("K0ABC>APRS,") + path + ":@151200z0000.00N/00000.00W_.../...g...t...h..b.....")
            << passcode;
    }
}

TEST_F(LoopStatsTest, AprsWeatherFields) {
    // Each row fills one kind of reading, turns on its switches and expects the complete text.
    // Fields without a value keep their width as dots, apart from luminosity and the rain sums,
    // which are left out completely. Humidity has two digits, so 100 is sent as 00; that is why a
    // humidity of 0 has to become dots.
    struct Case {
        const char* what;
        void (*fill)(TLoop&);
        void (*on)(TAprsSettings&);
        const char* expected;
    } cases[] = {
        {"temperature -4.6", [](TLoop& l) { l.Sensors.TempOut = -4.6f; },
         [](TAprsSettings& s) { s.AprsTemperature = true; }, ".../...g...t-05h..b....."},
        {"temperature 0.4", [](TLoop& l) { l.Sensors.TempOut = 0.4f; },
         [](TAprsSettings& s) { s.AprsTemperature = true; }, ".../...g...t000h..b....."},
        {"temperature -0.4", [](TLoop& l) { l.Sensors.TempOut = -0.4f; },
         [](TAprsSettings& s) { s.AprsTemperature = true; }, ".../...g...t000h..b....."},
        {"temperature 72.5 ties to even", [](TLoop& l) { l.Sensors.TempOut = 72.5f; },
         [](TAprsSettings& s) { s.AprsTemperature = true; }, ".../...g...t072h..b....."},
        {"temperature switched off", [](TLoop& l) { l.Sensors.TempOut = 72.5f; }, [](TAprsSettings&) {},
         ".../...g...t...h..b....."},
        {"solar 1004.6", [](TLoop& l) { l.Sensors.Solar = 1004; },
         [](TAprsSettings& s) { s.AprsLuminosity = true; }, ".../...g...t...l004h..b....."},
        {"solar 999", [](TLoop& l) { l.Sensors.Solar = 999; },
         [](TAprsSettings& s) { s.AprsLuminosity = true; }, ".../...g...t...L999h..b....."},
        {"solar absent: no field at all", [](TLoop&) {}, [](TAprsSettings& s) { s.AprsLuminosity = true; },
         ".../...g...t...h..b....."},
        {"humidity 100", [](TLoop& l) { l.Sensors.HumOut = 100; },
         [](TAprsSettings& s) { s.AprsHumidity = true; }, ".../...g...t...h00b....."},
        {"humidity 7", [](TLoop& l) { l.Sensors.HumOut = 7; },
         [](TAprsSettings& s) { s.AprsHumidity = true; }, ".../...g...t...h07b....."},
        {"humidity 0", [](TLoop& l) { l.Sensors.HumOut = 0; },
         [](TAprsSettings& s) { s.AprsHumidity = true; }, ".../...g...t...h..b....."},
        {"MADIS altimeter 30.000", [](TLoop& l) { l.AltimeterMADIS = 30.0f; },
         [](TAprsSettings& s) { s.AprsPressure = true; }, ".../...g...t...h..b10159"},
        {"wind",
         [](TLoop& l) {
             // With one sample the average and the highest wind are the same, so 7 appears both as
             // speed and as gust.
             l.Sensors.WindSpeed = 7;
             l.Sensors.WindDir = 5;
         },
         [](TAprsSettings& s) { s.AprsWind = true; }, "005/007g007t...h..b....."},
        {"rain since midnight from the first report on", [](TLoop& l) { l.Console.RainDay = 0.27f; },
         [](TAprsSettings& s) { s.AprsRainMidnight = true; }, ".../...g...t...P027h..b....."},
        {"fresh program: no 1-hour or 24-hour rain yet", [](TLoop& l) { l.RainIncrement = 0.01f; },
         [](TAprsSettings& s) { s.AprsRain1hr = s.AprsRain24hr = true; }, ".../...g...t...h..b....."},
    };
    for (const auto& c : cases) {
        // A new object for each row keeps earlier samples out of the averages and the rain
        // history.
        TLoopRunning r;
        TLoop l = Absent();
        // The readings must be filled in before AddLoop, which takes its samples from the packet
        // at that call.
        c.fill(l);
        r.AddLoop(l);
        TAprsSettings s = Off();
        c.on(s);
        EXPECT_EQ(r.AprsWeatherText(s), c.expected) << c.what;
    }
}

TEST_F(LoopStatsTest, AverageSolarAndHumidityRounding) {
    // 1004.6 needs two samples: 1004 and 1005.2 is not a reading, so use 1004, 1005, 1005, 1005, 1004.
    TLoopRunning r;
    // The sum is 5023, and 5023 / 5 = 1004.6 rounds to 1005. From 1000 up the field uses a small l
    // and drops the thousand, hence l005; cutting off the fraction would give l004.
    for (uint16_t v : {1004, 1005, 1005, 1005, 1004}) {
        TLoop l = Absent();
        l.Sensors.Solar = v;
        r.AddLoop(l);
    }
    TAprsSettings s = Off();
    s.AprsLuminosity = true;
    EXPECT_EQ(r.AprsWeatherText(s), ".../...g...t...l005h..b.....");
    TLoopRunning h;
    for (uint8_t v : {0, 0, 0, 0, 2}) { // 0.4 rounds to 0: no humidity
        TLoop l = Absent();
        l.Sensors.HumOut = v;
        h.AddLoop(l);
    }
    s = Off();
    s.AprsHumidity = true;
    EXPECT_EQ(h.AprsWeatherText(s), ".../...g...t...h..b.....");
}

// A rain sum is reported only when the data reach back over its whole window, since a shorter
// history would understate the rain. Rain since midnight comes from the console's own counter and
// needs no history.
TEST_F(LoopStatsTest, RainSumsJoinTheReportOnceTheyCoverTheirWindow) {
    TAprsSettings s = Off();
    s.AprsRain1hr = s.AprsRain24hr = true;
    s.AprsRainMidnight = true;
    TLoop l = Absent();
    l.RainIncrement = 0.02f;
    l.Console.RainDay = 0.02f;
    running.AddLoop(l);
    EXPECT_EQ(running.AprsWeatherText(s), ".../...g...t...P002h..b.....");
    // Exactly one hour later the 0.02 sample has left the window, yet the hour is now covered, so
    // the report changes from no field to r000.
    clock.Advance(3600 * 1000);
    running.ExpireAll();
    EXPECT_EQ(running.AprsWeatherText(s), ".../...g...t...r000P002h..b.....");
    // This stops one second short of 24 hours: the new rain shows in r and P, but the 24-hour
    // field must still be missing.
    clock.Advance(23 * 3600 * 1000 - 1000);
    l.Time = clock.NowUtc();
    l.RainIncrement = 0.05f;
    l.Console.RainDay = 0.05f;
    running.AddLoop(l);
    EXPECT_EQ(running.AprsWeatherText(s), ".../...g...t...r005P005h..b.....");
    // The last second completes the day. It also drops the first sample, so the sum is p005 and
    // not p007.
    clock.Advance(1000);
    running.ExpireAll();
    EXPECT_EQ(running.AprsWeatherText(s), ".../...g...t...r005P005p005h..b.....");
}

TEST_F(LoopStatsTest, ArchiveSeedingOlderThanTheWindowCompletesTheRainSums) {
    TSensorData s;
    s.Barometer = 0;
    s.TempOut = 65535;
    s.HumOut = 255;
    s.WindSpeed = 255;
    s.WindDir = 65535;
    s.Solar = 65535;
    TArchiveExtras x;
    x.Rain = 0;
    // This dry record lies outside the 24-hour window and adds nothing to the sum, but it proves
    // that the data reach back far enough. The 24-hour sum is 0.12 + 0.03 = 0.15, and only the
    // record of 0.01 days (14.4 minutes) ago falls in the last hour.
    running.AddArchive(s, x, clock.NowUtc() - 1.01); // a day and a quarter-hour ago
    x.Rain = 0.12f;
    running.AddArchive(s, x, clock.NowUtc() - 0.5);
    x.Rain = 0.03f;
    running.AddArchive(s, x, clock.NowUtc() - 0.01);
    TAprsSettings a = Off();
    a.AprsRain1hr = a.AprsRain24hr = true;
    EXPECT_EQ(running.AprsWeatherText(a), ".../...g...t...r003p015h..b.....");
}

TEST_F(LoopStatsTest, FullReportLinesInBothForms) {
    clock.SetUtc(46179.0 + (9 * 60 + 5) / 1440.0); // 6 June 2026 09:05 UTC
    TLoop l = Absent();
    l.Sensors.TempOut = 61.6f;
    l.Sensors.HumOut = 77;
    l.Sensors.WindSpeed = 12;
    l.Sensors.WindDir = 225;
    l.AltimeterMADIS = 29.921f;
    l.Console.RainDay = 0.1f;
    running.AddLoop(l);
    // Here the switches keep their defaults, unlike in the tests that use Off(), so this also
    // checks which fields a new configuration sends.
    TAprsSettings s;
    s.AprsCallsign = "DW1234";
    s.AprsLatDegs = 49;
    s.AprsLatMins = 30;
    s.AprsLongDegs = 123;
    s.AprsLongMins = 7;
    s.AprsLongSecs = 30;
    // The report methods without arguments get their settings through this callback. The lambda
    // holds its own copy of s.
    running.AprsSettingsSource = [s] { return s; };
    // 29.921 inHg = 1013.24 hPa
    const std::string weather = "225/012g012t062P010h77b10132";
    EXPECT_EQ(running.GetAprsString(), "DW1234>APRS,TCPXX*:@060905z4930.00N/12307.50W_" + weather);
    EXPECT_EQ(running.GetVwsAprsString(), "Jun 06 2026 09:05\r\n" + weather);
    clock.SetUtc(46188.0 + (23 * 60 + 59) / 1440.0);
    l.Time = clock.NowUtc();
    running.AddLoop(l);
    // The first 19 characters are the date, the time and the line end. The weather after them is
    // not compared, as a second packet has been added by now.
    EXPECT_EQ(running.GetVwsAprsString().substr(0, 19), "Jun 15 2026 23:59\r\n");
}

} // namespace
