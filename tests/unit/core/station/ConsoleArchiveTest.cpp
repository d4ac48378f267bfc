// A record of the console's own archive and the month file's weather record of
// the same weather decode to the same values: one table of weather builds both.
#if __has_include("uVpSimArchive.h")

#include "VirtualTime.h"
#include "WlkFixtureWriter.h"
#include "uFormatSettings.h"
#include "uVpSimArchive.h"
#include "uVpUtils.h"

#include <gtest/gtest.h>

namespace {

// The weather of one interval, in the units both records store.
struct TWeather {
    const char* Name;
    int Hour, Minute;          // end of the interval
    int16_t Temp, High, Low;   // tenths of °F (0x7FFF: no sensor)
    int16_t TempIn;            // tenths of °F
    uint16_t Bar;              // thousandths of inHg
    uint8_t Hum, HumIn;        // % (0xFF: none)
    uint16_t Clicks, RateHigh; // rain
    int Collector;             // setup bits' collector: 0 = 0.01 in, 1 = 0.2 mm, 2 = 0.1 mm
    uint8_t Wind, WindHigh;    // mph (0xFF: none)
    uint8_t Dir, DirHigh;      // 0-15 (0xFF: none)
    uint16_t Solar, SolarHigh; // W/m2 (0x7FFF: none)
    uint8_t Uv, UvHigh;        // tenths (0xFF: none)
    uint8_t Et;                // thousandths of an inch
    uint8_t SoilTemp1, SoilMoist1, Leaf1, ExtraTemp1, ExtraHum1;
};

const uint16_t kCollectorCode[] = {0x1000, 0x2000, 0x4000};

std::string ConsoleRecord(const TWeather& w) {
    TVpSimArchiveData d;
    d.Date = 20 + 3 * 32 + 26 * 512;
    d.Time = static_cast<uint16_t>(w.Hour * 100 + w.Minute);
    d.TempOut = w.Temp;
    d.TempOutHigh = w.High;
    d.TempOutLow = w.Low;
    d.TempIn = w.TempIn;
    d.Barometer = w.Bar;
    d.HumOut = w.Hum;
    d.HumIn = w.HumIn;
    d.RainClicks = w.Clicks;
    d.RainRateHigh = w.RateHigh;
    d.WindAvg = w.Wind;
    d.WindHigh = w.WindHigh;
    d.WindDir = w.Dir;
    d.WindHighDir = w.DirHigh;
    d.WindSamples = 110;
    d.Solar = w.Solar;
    d.SolarHigh = w.SolarHigh;
    d.UvAvg = w.Uv;
    d.UvHigh = w.UvHigh;
    d.Et = w.Et;
    d.ForecastRule = 45;
    d.SoilTemp[0] = w.SoilTemp1;
    d.SoilMoisture[0] = w.SoilMoist1;
    d.LeafWetness[0] = w.Leaf1;
    d.ExtraTemp[0] = w.ExtraTemp1;
    d.ExtraHum[0] = w.ExtraHum1;
    return EncodeArchiveRecord(d);
}

TWlkWeatherRecord MonthFileRecord(const TWeather& w) {
    const int packed = w.Hour * 60 + w.Minute == 0 ? 1440 : w.Hour * 60 + w.Minute;
    TWlkRecordBuilder b(packed);
    const auto tenths = [](uint8_t v) { return static_cast<int16_t>(v * 10); };
    b.U8(1, 5)
        .S16(6, w.Temp)
        .S16(8, w.High)
        .S16(10, w.Low)
        .S16(12, w.TempIn)
        .U16(14, w.Bar)
        .S16(16, tenths(w.Hum))
        .S16(18, tenths(w.HumIn))
        .U16(20, static_cast<uint16_t>(kCollectorCode[w.Collector] | w.Clicks))
        .U16(22, w.RateHigh)
        .S16(24, tenths(w.Wind))
        .S16(26, tenths(w.WindHigh))
        .U8(28, w.Dir)
        .U8(29, w.DirHigh)
        .U16(30, 110)
        .U16(32, w.Solar)
        .U16(34, w.SolarHigh)
        .U8(36, w.Uv)
        .U8(37, w.UvHigh)
        .U8(56, 45)
        .U8(57, w.Et)
        .U8(58, w.SoilTemp1)
        .U8(64, w.SoilMoist1)
        .U8(70, w.Leaf1)
        .U8(74, w.ExtraTemp1)
        .U8(81, w.ExtraHum1);
    TWlkWeatherRecord rec;
    rec.Bytes = b.b;
    return rec;
}

class ConsoleArchiveRecord : public VirtualTimeTest, public ::testing::WithParamInterface<TWeather> {};

TEST_P(ConsoleArchiveRecord, DecodesAsTheMonthFileRecordOfTheSameWeather) {
    const TWeather& w = GetParam();
    TWlkWeatherRecord fromConsole;
    TDateTime dayDate = 0;
    ASSERT_TRUE(VpU::ConsoleArchiveToWlk(ConsoleRecord(w), static_cast<uint8_t>(w.Collector), 5, fromConsole,
                                         dayDate));
    const TWlkWeatherRecord fromFile = MonthFileRecord(w);
    EXPECT_EQ(fromConsole.PackedTime(), fromFile.PackedTime());
    EXPECT_EQ(dayDate, EncodeDate(2026, 3, w.Hour * 60 + w.Minute == 0 ? 19 : 20));
    EXPECT_EQ(VpU::ArchiveHasRain(fromConsole), VpU::ArchiveHasRain(fromFile));

    TSensorData s1, s2;
    TArchiveExtras x1, x2;
    VpU::DecodeArchiveRecord(fromConsole, s1, x1);
    VpU::DecodeArchiveRecord(fromFile, s2, x2);
    EXPECT_EQ(s1.TempOut, s2.TempOut);
    EXPECT_EQ(s1.TempIn, s2.TempIn);
    EXPECT_EQ(s1.Barometer, s2.Barometer);
    EXPECT_EQ(s1.HumOut, s2.HumOut);
    EXPECT_EQ(s1.HumIn, s2.HumIn);
    EXPECT_EQ(s1.WindSpeed, s2.WindSpeed);
    EXPECT_EQ(s1.WindDir, s2.WindDir);
    EXPECT_EQ(s1.Solar, s2.Solar);
    EXPECT_EQ(s1.UvIndex, s2.UvIndex);
    EXPECT_EQ(s1.SoilTemp, s2.SoilTemp);
    EXPECT_EQ(s1.SoilMoisture, s2.SoilMoisture);
    EXPECT_EQ(s1.LeafWetness, s2.LeafWetness);
    EXPECT_EQ(s1.LeafTemp, s2.LeafTemp);
    EXPECT_EQ(s1.ExtraTemp, s2.ExtraTemp);
    EXPECT_EQ(s1.ExtraHum, s2.ExtraHum);
    EXPECT_EQ(x1.Interval, x2.Interval);
    EXPECT_EQ(x1.TempOutHigh, x2.TempOutHigh);
    EXPECT_EQ(x1.TempOutLow, x2.TempOutLow);
    EXPECT_EQ(x1.Rain, x2.Rain);
    EXPECT_EQ(x1.RainRateHigh, x2.RainRateHigh);
    EXPECT_EQ(x1.WindSpeedHigh, x2.WindSpeedHigh);
    EXPECT_EQ(x1.WindDirHigh, x2.WindDirHigh);
    EXPECT_EQ(x1.WindSamples, x2.WindSamples);
    EXPECT_EQ(x1.SolarHigh, x2.SolarHigh);
    EXPECT_EQ(x1.UvHigh, x2.UvHigh);
    EXPECT_EQ(x1.Et, x2.Et);
    EXPECT_EQ(x1.Forecast, x2.Forecast);
    // And the values are the weather's, not merely equal to each other.
    EXPECT_FLOAT_EQ(s1.TempOut, w.Temp / 10.0f);
    const float click[] = {0.01f, 0.007874016f, 0.003937008f};
    EXPECT_FLOAT_EQ(x1.Rain, w.Clicks * click[w.Collector]);
}

INSTANTIATE_TEST_SUITE_P(Weather, ConsoleArchiveRecord,
                         ::testing::Values(TWeather{"SunnyAfternoon",
                                                    14,
                                                    35,
                                                    712,
                                                    730,
                                                    701,
                                                    698,
                                                    30012,
                                                    41,
                                                    35,
                                                    0,
                                                    0,
                                                    0,
                                                    7,
                                                    15,
                                                    11,
                                                    12,
                                                    640,
                                                    702,
                                                    55,
                                                    61,
                                                    0,
                                                    0xFF,
                                                    0xFF,
                                                    0xFF,
                                                    0xFF,
                                                    0xFF},
                                           TWeather{"ShowerOnMetricCollector",
                                                    3,
                                                    10,
                                                    488,
                                                    495,
                                                    480,
                                                    690,
                                                    29801,
                                                    97,
                                                    44,
                                                    23,
                                                    410,
                                                    1,
                                                    12,
                                                    25,
                                                    5,
                                                    4,
                                                    0,
                                                    0,
                                                    0,
                                                    0,
                                                    0,
                                                    150,
                                                    60,
                                                    7,
                                                    160,
                                                    55},
                                           TWeather{"MidnightTenthMillimetre",
                                                    0,
                                                    0,
                                                    -12,
                                                    3,
                                                    -30,
                                                    655,
                                                    30450,
                                                    88,
                                                    30,
                                                    4,
                                                    20,
                                                    2,
                                                    0,
                                                    0,
                                                    0xFF,
                                                    0,
                                                    0,
                                                    0,
                                                    0,
                                                    0,
                                                    31,
                                                    0xFF,
                                                    0xFF,
                                                    0xFF,
                                                    0xFF,
                                                    0xFF},
                                           TWeather{"NoOutsideSensors",
                                                    9,
                                                    0,
                                                    0x7FFF,
                                                    -32768,
                                                    0x7FFF,
                                                    701,
                                                    29920,
                                                    0xFF,
                                                    40,
                                                    0,
                                                    0,
                                                    0,
                                                    0xFF,
                                                    0,
                                                    0xFF,
                                                    0xFF,
                                                    0x7FFF,
                                                    0x7FFF,
                                                    0xFF,
                                                    0xFF,
                                                    0,
                                                    0xFF,
                                                    0xFF,
                                                    0xFF,
                                                    0xFF,
                                                    0xFF}),
                         [](const ::testing::TestParamInfo<TWeather>& info) {
                             return std::string(info.param.Name);
                         });

TEST(ConsoleArchiveRecordDates, RecordWithoutAValidStampIsRefusedAndLogged) {
    TLogCapture log;
    TWlkWeatherRecord rec;
    TDateTime day = 0;
    std::string r(52, '\0');
    r[0] = static_cast<char>(0xFF); // month 0
    r[1] = 0x0F;
    EXPECT_FALSE(VpU::ConsoleArchiveToWlk(r, 0, 5, rec, day));
    r = EncodeArchiveRecord(TVpSimArchiveData{});
    r[2] = static_cast<char>(2460 & 0xFF); // 24:60
    r[3] = static_cast<char>(2460 >> 8);
    EXPECT_FALSE(VpU::ConsoleArchiveToWlk(r, 0, 5, rec, day));
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Console archive record without a valid date and time"),
              2);
}

} // namespace

#endif
