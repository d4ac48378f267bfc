// LOOP packets: the field-by-field decoder on packets built with exact values,
// absent sensors, the derived values, the rain increment, the reduction
// parameters made without BARDATA, and the real packets of real consoles.
#include "LoopPacketBuilder.h"
#include "VirtualTime.h"
#include "uLoop.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"
#include "uVpUtils.h"
#include "uWDisplayUtils.h"
#include "uWxUtilsUS.h"
#include "uWxUtilsVP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Builds LOOP packets with known bytes, decodes them with TLoop and compares the readings, the
// derived values and the rain increment with results worked out by hand or by calling the formulas
// directly. SetData takes the reduction parameters from its caller, while SetDataCalcBar works
// them out from the packet, a 12-hour-old temperature and an elevation; both take the rain per
// click and the previous yearly total, where -1 means there is none. Later tests cover rejected
// packets, copying, the simulated packets of TTestLoop, and captured packets read from a text
// file.
class LoopTest : public VirtualTimeTest {};

TDateTime Date(int y, int m, int d) {
    return TDateTimeUtils::Instance().MakeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                                               static_cast<uint16_t>(d));
}

// The reduction parameters shared by most tests. Bar equals the barometer that the builder puts in
// its packets; elevation, virtual temperature and C are the values the station pressure test
// passes to the formula again.
TBarData ConsoleBarData() {
    TBarData b;
    b.Bar = 29.985f;
    b.Elevation = 550;
    b.DewPoint = 64;
    b.VirtualTemp = 70;
    b.C = 1.2f;
    b.R = 10200;
    return b;
}

// Every field of the packet holds a value of its own, so a field read from the
// wrong offset or with the wrong scale shows.
TEST_F(LoopTest, DecodesEveryFieldAtItsOffset) {
    // The words are stored low byte first and the CRC is added by Bytes(), so fields can be set in
    // any order before that call. The first byte set here, 0xEC, is 236 unsigned and must be read
    // as signed: 236 - 256 = -20.
    TLoopPacketBuilder p;
    p.U8(3, 0xEC) // trend -20
        .U8(4, 0)
        .U16(5, 0x0BCD)
        .U16(7, 30123) // 30.123
        .S16(9, -15)   // -1.5
        .U8(11, 41)
        .S16(12, -123) // -12.3
        .U8(14, 17)
        .U8(15, 12)
        .U16(16, 271);
    // Extra, soil and leaf temperatures are single bytes in whole degrees with 90 added, so 100
    // stands for 10 and values below zero fit without a sign.
    for (int i = 0; i < 7; ++i)
        p.U8(18 + i, static_cast<uint8_t>(100 + i)); // 10..16 °F
    // Soil and leaf temperatures are two neighbouring blocks of four bytes. Starting them at 120
    // and 140 keeps their values apart, so reading one block for the other fails.
    for (int i = 0; i < 4; ++i) {
        p.U8(25 + i, static_cast<uint8_t>(120 + i)); // 30..33
        p.U8(29 + i, static_cast<uint8_t>(140 + i)); // 50..53
    }
    p.U8(33, 88);
    for (int i = 0; i < 7; ++i)
        p.U8(34 + i, static_cast<uint8_t>(20 + i));
    // Rain amounts are in clicks and become inches through the collector size, while the ET values
    // are fixed decimals and do not depend on it. The storm date packs the month into the top four
    // bits, the day into the next five and the years since 2000 into the low seven.
    p.U16(41, 150)  // clicks/h
        .U8(43, 57) // UV 5.7
        .U16(44, 812)
        .U16(46, 33)
        .U16(48, static_cast<uint16_t>((3 << 12) | (14 << 7) | 16)) // 14 Mar 2016
        .U16(50, 7)
        .U16(52, 120)
        .U16(54, 1234)
        .U16(56, 87)    // 0.087
        .U16(58, 345)   // 3.45
        .U16(60, 2345); // 23.45
    // The last pass writes 6 to byte 69, which is checked twice below: it must not appear as a
    // leaf wetness, but it must appear as the repeater battery.
    for (int i = 0; i < 4; ++i) {
        p.U8(62 + i, static_cast<uint8_t>(60 + i));
        p.U8(66 + i, static_cast<uint8_t>(3 + i));
    }
    p.U8(70, 0x11).U8(71, 0x22).U16(72, 0x3344);
    // The four alarm words take two bytes each (74 to 81) and the four alarm bytes follow directly
    // (82 to 85), hence the different steps.
    for (int i = 0; i < 4; ++i) {
        p.U16(74 + 2 * i, static_cast<uint16_t>(0x5000 + i));
        p.U8(82 + i, static_cast<uint8_t>(0x60 + i));
    }
    p.U8(86, 0x04).U16(87, 512).U8(89, 0x13).U8(90, 197).U16(91, 612).U16(93, 2005);

    TLoop loop;
    // ASSERT ends the test here if decoding fails, since the field checks below would then only
    // report default values.
    ASSERT_TRUE(loop.SetData(p.Bytes(), ConsoleBarData(), 0.01f, -1));
    const TSensorData& s = loop.Sensors;
    const TLoopConsoleData& c = loop.Console;
    EXPECT_EQ(c.BarTrend, -20);
    EXPECT_EQ(loop.PacketType, 0);
    EXPECT_EQ(loop.NextRecord, 0x0BCD);
    EXPECT_FLOAT_EQ(s.Barometer, 30.123f);
    EXPECT_FLOAT_EQ(s.TempIn, -1.5f);
    EXPECT_EQ(s.HumIn, 41);
    EXPECT_FLOAT_EQ(s.TempOut, -12.3f);
    EXPECT_FLOAT_EQ(s.WindSpeed, 17);
    EXPECT_FLOAT_EQ(c.Wind10MinAvg, 12);
    EXPECT_EQ(s.WindDir, 271);
    for (int i = 0; i < 7; ++i) {
        EXPECT_FLOAT_EQ(s.ExtraTemp[i], 10.0f + i) << i;
        EXPECT_EQ(s.ExtraHum[i], 20 + i) << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(s.SoilTemp[i], 30.0f + i) << i;
        EXPECT_FLOAT_EQ(s.LeafTemp[i], 50.0f + i) << i;
        EXPECT_FLOAT_EQ(s.SoilMoisture[i], 60.0f + i) << i;
        // The console has no fourth leaf wetness sensor: whatever its byte says is no data.
        EXPECT_EQ(s.LeafWetness[i], i < 3 ? 3 + i : RangeLeafWetness.NoData) << i;
        EXPECT_EQ(c.AlarmsExtra[i], 0x5000 + i) << i;
        EXPECT_EQ(c.AlarmsSoilLeaf[i], 0x60 + i) << i;
    }
    EXPECT_EQ(s.HumOut, 88);
    EXPECT_FLOAT_EQ(c.RainRate, 1.50f);
    EXPECT_FLOAT_EQ(s.UvIndex, 5.7f);
    EXPECT_EQ(s.Solar, 812);
    EXPECT_FLOAT_EQ(c.RainStorm, 0.33f);
    EXPECT_DOUBLE_EQ(c.StormStart, Date(2016, 3, 14));
    EXPECT_FLOAT_EQ(c.RainDay, 0.07f);
    EXPECT_FLOAT_EQ(c.RainMonth, 1.20f);
    EXPECT_FLOAT_EQ(c.RainYear, 12.34f);
    EXPECT_FLOAT_EQ(c.EtDay, 0.087f);
    EXPECT_FLOAT_EQ(c.EtMonth, 3.45f);
    EXPECT_FLOAT_EQ(c.EtYear, 23.45f);
    EXPECT_EQ(c.RepeaterBattery, 6); // the fourth leaf wetness byte, read a second time
    EXPECT_EQ(c.AlarmsInside, 0x11);
    EXPECT_EQ(c.AlarmsRain, 0x22);
    EXPECT_EQ(c.AlarmsOutside, 0x3344);
    EXPECT_EQ(c.BatteryStatus, 0x04);
    EXPECT_FLOAT_EQ(c.Voltage, 3.0f); // 512 * 300 / 512 / 100
    EXPECT_EQ(c.ForecastIcon, 0x13);
    EXPECT_EQ(c.ForecastRule, 197);
    // Sun times are sent as hour * 100 + minute and kept as a fraction of a day: 612 is 6:12, or
    // 372 minutes of 1440.
    EXPECT_DOUBLE_EQ(c.Sunrise, (6 * 60 + 12) / 1440.0);
    EXPECT_DOUBLE_EQ(c.Sunset, (20 * 60 + 5) / 1440.0);
    const std::string bytes = p.Bytes();
    // Crc holds the two bytes as a word with the low byte first, although the console sends the
    // high byte first, so it is the raw field and not the numeric CRC. The casts to unsigned stop
    // a byte above 0x7F from spreading its sign bit over the result.
    EXPECT_EQ(loop.Crc, static_cast<uint8_t>(bytes[97]) | (static_cast<uint8_t>(bytes[98]) << 8));
    // The packet has no timestamp of its own; the time is the clock's at decoding.
    EXPECT_DOUBLE_EQ(loop.Time, clock.NowUtc());
}

// The same 100 clicks are read with collectors of 0.01 inch, 0.2 mm (0.2 / 25.4 = 0.007874) and
// 0.1 mm. A click size of 0 gives amounts of 0.
TEST_F(LoopTest, RainScalesWithTheCollector) {
    TLoopPacketBuilder p;
    p.U16(41, 100).U16(46, 100).U16(50, 100).U16(52, 100).U16(54, 100);
    struct Case {
        float click;
        float inches;
    } cases[] = {{0.01f, 1.0f}, {0.007874016f, 0.7874016f}, {0.003937008f, 0.3937008f}, {0.0f, 0.0f}};
    for (const auto& c : cases) {
        TLoop loop;
        loop.SetData(p.Bytes(), ConsoleBarData(), c.click, -1);
        for (float v : {loop.Console.RainRate, loop.Console.RainStorm, loop.Console.RainDay,
                        loop.Console.RainMonth, loop.Console.RainYear})
            EXPECT_FLOAT_EQ(v, c.inches) << c.click;
    }
}

// Dashed sensors decode outside their ranges and every reader sees them as absent.
TEST_F(LoopTest, AbsentSensorsDecodeOutsideTheirRanges) {
    // The builder has already dashed the extra, soil and leaf sensors, solar and UV; this adds the
    // remaining ones. The markers go through the normal scaling, so 0x7FFF becomes 3276.7 degrees
    // and a temperature byte of 0xFF becomes 255 - 90 = 165. Readers must therefore test the range
    // and not compare with one marker.
    TLoopPacketBuilder p;
    p.U16(7, 0)
        .S16(9, 0x7FFF)
        .U8(11, 0xFF)
        .S16(12, 0x7FFF)
        .U8(14, 0xFF)
        .U8(15, 0xFF)
        .U16(16, 0x7FFF)
        .U8(33, 0xFF);
    p.U16(48, 0xFFFF).U16(91, 0xFFFF).U16(93, 0xFFFF);
    TLoop loop;
    loop.SetData(p.Bytes(), ConsoleBarData(), 0.01f, -1);
    const TSensorData& s = loop.Sensors;
    EXPECT_FALSE(InRange(RangeBarometer, s.Barometer));
    EXPECT_FALSE(InRange(RangeTemperature, s.TempIn));
    EXPECT_FALSE(InRange(RangeHumidity, s.HumIn));
    EXPECT_FALSE(InRange(RangeTemperature, s.TempOut));
    EXPECT_FALSE(InRange(RangeWindSpeed, s.WindSpeed));
    EXPECT_FALSE(InRange(RangeWindDir, s.WindDir));
    EXPECT_FALSE(InRange(RangeHumidity, s.HumOut));
    EXPECT_FALSE(InRange(RangeSolar, s.Solar));
    EXPECT_FALSE(InRange(RangeUv, s.UvIndex));
    for (float t : s.ExtraTemp)
        EXPECT_FLOAT_EQ(t, 165.0f);
    EXPECT_FALSE(InRange(RangeTemperature, s.ExtraTemp[0]));
    EXPECT_FALSE(InRange(RangeSoilMoisture, s.SoilMoisture[0]));
    EXPECT_FALSE(InRange(RangeLeafWetness, s.LeafWetness[0]));
    // A dashed storm date becomes 0 instead of a date made from bits that are all set.
    EXPECT_EQ(loop.Console.StormStart, 0);
    EXPECT_FALSE(InRange(RangeTimeOfDay, loop.Console.Sunrise));
    EXPECT_FALSE(InRange(RangeTimeOfDay, loop.Console.Sunset));
    // And nothing is derived from them.
    EXPECT_EQ(loop.DewPoint, 65535);
    EXPECT_EQ(loop.HeatIndex, 65535);
    EXPECT_EQ(loop.Humidex, 65535);
    EXPECT_EQ(loop.WindChill, 65535);
    EXPECT_EQ(loop.StationPressure, 0);
    EXPECT_EQ(loop.AltimeterASOS, 0);
    EXPECT_EQ(loop.AltimeterMADIS, 0);
    EXPECT_EQ(loop.SeaLevelPressureM, 0);
    EXPECT_EQ(loop.SeaLevelPressureU, 0);
}

// The repeater battery bits are the fourth leaf-wetness byte. Without leaf sensor 4
// the console sends 0xFF there: no data, not eight low repeater batteries.
TEST_F(LoopTest, RepeaterBatteryWithoutLeafSensor4IsNoData) {
    // Only 0xFF means no data. 0x00 is a real answer with no battery low, and 0xFE shows that high
    // values are not cut off as a group.
    struct Case {
        uint8_t byte69;
        bool present;
    } cases[] = {{0xFF, false}, {0x00, true}, {0x03, true}, {0xFE, true}};
    for (const auto& c : cases) {
        TLoopPacketBuilder p;
        p.U8(69, c.byte69);
        TLoop loop;
        loop.SetData(p.Bytes(), ConsoleBarData(), 0.01f, -1);
        EXPECT_EQ(InRange(RangeRepeaterBattery, loop.Console.RepeaterBattery), c.present) << int(c.byte69);
        // The row shows the empty-value text for no data, never a list of low batteries.
        EXPECT_EQ(TWDisplayUtils::RepeaterBatteryStr(loop.Console.RepeaterBattery) ==
                      TWDisplayUtils::EmptyValueString(),
                  !c.present)
            << int(c.byte69);
    }
}

// The expected values come from calling the formulas again, so this test guards which inputs are
// used, in which order, and how the results are rounded; it does not test the formulas themselves.
// Wind chill takes the 10-minute average of 3 and not the current wind of 4.
TEST_F(LoopTest, DerivedValuesComeFromTheFormulas) {
    TLoopPacketBuilder p; // 72.1 °F, 78 %, wind 4, 10-min 3, barometer 29.985
    TLoop loop;
    const TBarData bar = ConsoleBarData();
    loop.SetData(p.Bytes(), bar, 0.01f, -1);
    EXPECT_FLOAT_EQ(loop.DewPoint, static_cast<float>(TWxUtilsUS::DewPoint(78, vfSonntag, 72.1f)));
    EXPECT_FLOAT_EQ(loop.HeatIndex, static_cast<float>(TWxUtilsUS::HeatIndex(78, 72.1f)));
    EXPECT_FLOAT_EQ(loop.Humidex, static_cast<float>(TWxUtilsUS::Humidex(78, 72.1f)));
    EXPECT_FLOAT_EQ(loop.WindChill, static_cast<float>(TWxUtilsUS::WindChill(72.1f, 3)));
    // The console barometer is already reduced to sea level, so the station pressure is found by
    // undoing that with the parameters of the console.
    const double sp = TWxUtilsVP::StationFromConsoleBarometer(70, 29.985f, 550, 1.2f);
    EXPECT_FLOAT_EQ(loop.StationPressure, static_cast<float>(std::nearbyint(sp * 1000) / 1000));
    EXPECT_TRUE(InRange(RangeBarometer, loop.StationPressure));
    EXPECT_NEAR(loop.StationPressure, 29.4, 0.1); // 550 ft lower the pressure by about 0.6 inHg
    // The other pressures start from the station pressure after it was rounded to three decimals.
    // Starting from the unrounded sp could change their last digit.
    const double p0 = loop.StationPressure;
    EXPECT_FLOAT_EQ(
        loop.AltimeterASOS,
        static_cast<float>(std::nearbyint(TWxUtilsUS::AltimeterFromStation(afAsos, p0, 550) * 1000) / 1000));
    EXPECT_FLOAT_EQ(
        loop.AltimeterMADIS,
        static_cast<float>(std::nearbyint(TWxUtilsUS::AltimeterFromStation(afMadis, p0, 550) * 1000) / 1000));
    // The two sea level values differ in method: M uses the humidity correction and U the given
    // virtual temperature. Both get the same station pressure, elevation and temperatures.
    EXPECT_FLOAT_EQ(loop.SeaLevelPressureM,
                    static_cast<float>(std::nearbyint(TWxUtilsUS::SeaLevelFromStation(78, slHumidityCorrected,
                                                                                      p0, 550, 72.1f, 70) *
                                                      1000) /
                                       1000));
    EXPECT_FLOAT_EQ(loop.SeaLevelPressureU,
                    static_cast<float>(std::nearbyint(TWxUtilsUS::SeaLevelFromStation(
                                                          78, slVirtualTemperature, p0, 550, 72.1f, 70) *
                                                      1000) /
                                       1000));
    // Each method leads back to about the console's own barometer, which catches a wrong sign or a
    // wrong elevation that the comparisons above would repeat.
    for (float v : {loop.AltimeterASOS, loop.AltimeterMADIS, loop.SeaLevelPressureM, loop.SeaLevelPressureU})
        EXPECT_NEAR(v, 29.985, 0.06);
}

TEST_F(LoopTest, DerivedValuesWithPartlyAbsentSensors) {
    struct Case {
        const char* what;
        uint8_t humOut;
        uint8_t wind, avg;
        bool dewPoint;
        // The wind that must reach the wind chill formula: the 10-minute average if present,
        // otherwise the current wind. No row needs a real wind of 0, so 0 is free to mean that no
        // wind chill is expected.
        float windUsed; // 0: no wind chill
    } cases[] = {
        {"humidity absent: no dew point, wind chill still", 0xFF, 5, 3, false, 3},
        {"10-minute average absent: the current wind", 78, 5, 0xFF, true, 5},
        {"both winds absent: no wind chill", 78, 0xFF, 0xFF, true, 0},
        {"humidity 0: the dew point has no value, nothing breaks", 0, 5, 3, false, 3},
    };
    for (const auto& c : cases) {
        TLoopPacketBuilder p;
        p.U8(33, c.humOut).U8(14, c.wind).U8(15, c.avg);
        TLoop loop;
        loop.SetData(p.Bytes(), ConsoleBarData(), 0.01f, -1);
        EXPECT_EQ(InRange(RangeTemperature, loop.DewPoint), c.dewPoint) << c.what;
        if (c.windUsed > 0)
            EXPECT_FLOAT_EQ(loop.WindChill, static_cast<float>(TWxUtilsUS::WindChill(72.1f, c.windUsed)))
                << c.what;
        else
            EXPECT_EQ(loop.WindChill, 65535) << c.what;
        // The pressure depends on the barometer and the given parameters, so missing humidity or
        // wind must not remove it.
        EXPECT_TRUE(InRange(RangeBarometer, loop.StationPressure)) << c.what;
    }
}

// The increment is the yearly total now minus the previous one, both in inches: 125 clicks are
// 1.25, and 1.25 - 1.24 = 0.01. A total that is unchanged, has been reset or has gone down gives
// 0, so the rain sums never shrink. Without a previous total the year's rain must not count as
// new.
TEST_F(LoopTest, RainIncrement) {
    struct Case {
        float prev;
        uint16_t yearClicks;
        float expected;
    } cases[] = {
        {-1, 125, 0},        // first packet after start
        {1.24f, 125, 0.01f}, // one click
        {1.25f, 125, 0},     // unchanged
        {30.5f, 0, 0},       // new rain year
        {1.30f, 125, 0},     // total went down
    };
    for (const auto& c : cases) {
        TLoopPacketBuilder p;
        p.U16(54, c.yearClicks);
        TLoop loop;
        loop.SetData(p.Bytes(), ConsoleBarData(), 0.01f, c.prev);
        // Subtracting two floats near 1.25 does not give exactly 0.01, so a small tolerance is
        // used.
        EXPECT_NEAR(loop.RainIncrement, c.expected, 1e-6) << c.prev;
        EXPECT_GE(loop.RainIncrement, 0);
    }
}

// Two rounding rules are checked. With a usable 12-hour temperature halves go down, also below
// zero, so -12.5 becomes -13; dropping the fraction would give -12. With the current temperature
// alone the nearest whole number is taken and halves go to the even one, so 70.5 and 71.5 give 70
// and 72.
TEST_F(LoopTest, VirtualTemperatureWithoutBarData) {
    struct Case {
        int16_t tempTenths;
        float temp12h;
        float expected;
    } cases[] = {
        {705, 61.5f, 65},    // (70 + 61) / 2 = 65.5 goes down
        {705, 65535, 70},    // 70.5 alone, ties to even
        {715, 65535, 72},    // 71.5 alone, ties to even
        {-125, -12.5f, -13}, // -13 and -13
        {-120, -13.0f, -13}, // (-12 - 13) / 2 = -12.5 goes down
        {705, 3276.7f, 70},  // a 12-hour sample from an absent sensor is not used
    };
    for (const auto& c : cases) {
        TLoopPacketBuilder p;
        p.S16(12, c.tempTenths);
        TLoop loop;
        loop.SetDataCalcBar(p.Bytes(), 0.01f, -1, c.temp12h, 1234);
        EXPECT_EQ(loop.BarData.VirtualTemp, c.expected) << c.tempTenths << " " << c.temp12h;
        // The elevation comes from the argument, Bar from the packet's own barometer, and C from
        // the packet's humidity and unrounded temperature.
        EXPECT_EQ(loop.BarData.Elevation, 1234);
        EXPECT_FLOAT_EQ(loop.BarData.Bar, 29.985f);
        EXPECT_FLOAT_EQ(loop.BarData.C, static_cast<float>(TWxUtilsUS::HumidityCorrection(
                                            78, vfSonntag, c.tempTenths / 10.0f, 1234)));
        EXPECT_TRUE(InRange(RangeBarometer, loop.StationPressure));
    }
}

TEST_F(LoopTest, CalcBarKeepsTheOtherFieldsAndSurvivesAnAbsentOutsideSensor) {
    TLoop loop;
    // The first decode leaves these parameters in the loop. The second may replace what it can
    // work out, here only the elevation; without an outside temperature and humidity, the virtual
    // temperature of 70 and the C of 1.2 must survive from here.
    TBarData earlier = ConsoleBarData();
    earlier.R = 10200;
    earlier.Gain = 15000;
    loop.SetData(TLoopPacketBuilder().Bytes(), earlier, 0.01f, -1);
    // A console whose outside sensor stopped reporting: no temperature, no humidity.
    TLoopPacketBuilder p;
    p.S16(12, 0x7FFF).U8(33, 0xFF);
    ASSERT_TRUE(loop.SetDataCalcBar(p.Bytes(), 0.01f, -1, 65535, 600));
    EXPECT_EQ(loop.BarData.R, 10200);
    EXPECT_EQ(loop.BarData.Gain, 15000);
    EXPECT_EQ(loop.BarData.Elevation, 600);
    // The column is not built from the absent-marker 3276.7 °F.
    EXPECT_EQ(loop.BarData.VirtualTemp, 70);
    EXPECT_FLOAT_EQ(loop.BarData.C, 1.2f);
    EXPECT_TRUE(InRange(RangeBarometer, loop.StationPressure));
}

// New parameters can arrive between packets, so the derived pressures must be worked out again
// from the readings already held. Raising the station from 550 to 2000 feet lowers its pressure by
// roughly 1.5 inHg, well over the 1.0 required, while the barometer reading itself stays as it
// was.
TEST_F(LoopTest, SetBarDataRecomputesFromTheHeldReadings) {
    TLoop loop;
    loop.SetData(TLoopPacketBuilder().Bytes(), ConsoleBarData(), 0.01f, -1);
    const float before = loop.StationPressure;
    TBarData higher = ConsoleBarData();
    higher.Elevation = 2000;
    loop.SetBarData(higher);
    EXPECT_EQ(loop.BarData.Elevation, 2000);
    EXPECT_LT(loop.StationPressure, before - 1.0f);
    EXPECT_FLOAT_EQ(loop.Sensors.Barometer, 29.985f);
}

TEST_F(LoopTest, ShortPacketsAreLoggedAndChangeNothing) {
    TLoop loop;
    loop.SetData(TLoopPacketBuilder().Bytes(), ConsoleBarData(), 0.01f, -1);
    // This packet carries a different barometer, 30.500, in its first bytes. If the length were
    // checked after decoding had begun, the held 29.985 would be overwritten and the check below
    // would fail.
    const std::string bytes = TLoopPacketBuilder().U16(7, 30500).Bytes();
    EXPECT_FALSE(loop.SetData(bytes.substr(0, 60), ConsoleBarData(), 0.01f, -1));
    EXPECT_FALSE(loop.SetDataCalcBar("", 0.01f, -1, 65535, 0));
    EXPECT_FLOAT_EQ(loop.Sensors.Barometer, 29.985f);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "LOOP packet too short to decode (60 bytes)"), 1)
        << log.Dump();
}

TEST_F(LoopTest, AssignCopiesEveryField) {
    TLoop a;
    // A yearly total of 0.77 against a previous 0.5 gives an increment of 0.27, so a copy that
    // forgot this field would differ from its source.
    a.SetData(TLoopPacketBuilder().U16(54, 77).Bytes(), ConsoleBarData(), 0.01f, 0.5f);
    TLoop b;
    b.Assign(&a);
    // Comparing the raw bytes also covers sensor fields added later, without listing them here. It
    // includes padding, if there is any, so it relies on the readings being copied as a block.
    EXPECT_EQ(std::memcmp(&b.Sensors, &a.Sensors, sizeof(TSensorData)), 0);
    EXPECT_EQ(b.Console.RainYear, a.Console.RainYear);
    EXPECT_EQ(b.RainIncrement, a.RainIncrement);
    EXPECT_EQ(b.StationPressure, a.StationPressure);
    EXPECT_EQ(b.BarData.R, a.BarData.R);
    EXPECT_EQ(b.Time, a.Time);
    EXPECT_EQ(b.Crc, a.Crc);
    // No source: the target stays as it is.
    b.Assign(nullptr);
    // The pressure still equals that of a, so the null source neither cleared b nor caused a
    // crash.
    EXPECT_EQ(b.StationPressure, a.StationPressure);
}

TEST_F(LoopTest, TestLoopStartsAtItsFixedValuesAndDriftsPlausibly) {
    // The fixed seed makes the random walk the same on each run, so a failure can be repeated.
    TTestLoop::Seed(42);
    TTestLoop t;
    // Without a previous packet Generate gives its starting values; with one it moves on from it
    // by small steps.
    t.Generate(nullptr);
    EXPECT_EQ(t.Sensors.WindDir, 182);
    EXPECT_FLOAT_EQ(t.Sensors.TempOut, -12.3f);
    EXPECT_FLOAT_EQ(t.Sensors.ExtraTemp[0], 32767);
    EXPECT_EQ(t.BarData.Elevation, 2545);
    EXPECT_EQ(t.BarData.R, 11020);
    EXPECT_DOUBLE_EQ(t.Console.StormStart, clock.NowLocal() - 1);
    EXPECT_TRUE(InRange(RangeTemperature, t.WindChill));
    EXPECT_TRUE(InRange(RangeBarometer, t.StationPressure));
    TLoop previous;
    bool moved = false;
    for (int i = 0; i < 500; ++i) {
        // Generate gets its own object as the previous packet and overwrites it, so the old
        // readings must be saved first to measure the step.
        previous.Assign(&t);
        t.Generate(&t);
        moved = moved || t.Sensors.WindDir != 182;
        EXPECT_LT(t.Sensors.WindDir, 360);
        // The small excess over 0.5, like the one over 0.05 below, leaves room for float rounding.
        EXPECT_LE(std::abs(t.Sensors.TempOut - previous.Sensors.TempOut), 0.5001f);
        EXPECT_LE(std::abs(t.Sensors.Barometer - previous.Sensors.Barometer), 0.0501f);
        EXPECT_LT(t.Sensors.HumOut, 100);
        EXPECT_TRUE(t.Sensors.Solar == 1234 || t.Sensors.Solar < 1200) << t.Sensors.Solar;
        EXPECT_LT(t.Console.ForecastRule, 198);
    }
    // Without this check a generator that never changed anything would pass all the limits in the
    // loop.
    EXPECT_TRUE(moved);
}

// ---- real packets ----

struct TRealPacket {
    std::string bytes;
    std::string quick; // the collector's quick decode
    std::string source;
};

// Reads one packet per line from tab-separated columns, skipping blank lines and lines that start
// with #. The type and ok columns are read only to reach those after them. A file that cannot be
// opened gives an empty list and no error, so callers have to check the size.
std::vector<TRealPacket> ReadRealPackets() {
    std::ifstream in(std::string(BREVIO_FIXTURES) + "/loop/real_loop_packets.txt");
    std::vector<TRealPacket> packets;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream ss(line);
        std::string hex, type, ok, quick, source;
        std::getline(ss, hex, '\t');
        std::getline(ss, type, '\t');
        std::getline(ss, ok, '\t');
        std::getline(ss, quick, '\t');
        std::getline(ss, source, '\t');
        packets.push_back({HexToBytes(hex), quick, source});
    }
    return packets;
}

TEST_F(LoopTest, RealPacketsPassTheCrcAndDecodeToTheirCapturedValues) {
    const auto packets = ReadRealPackets();
    // The expected rows are matched to the packets by position, so the file's order matters, and a
    // missing packet must stop the test before the loop.
    ASSERT_EQ(packets.size(), 3u);
    struct Expected {
        int trend;
        float bar, tin;
        int hin;
        // False for the console without an outdoor station. The outdoor numbers in its row are
        // fillers and are not compared; instead the readings must be out of range.
        bool outdoor;
        float tout;
        int ws, wd, hout, icon, rule;
        int sunriseMin, sunsetMin;
    } expected[] = {
        {-60, 31.572f, 85.0f, 30, false, 0, 0, 0, 0, 6, 12, 3 * 60 + 53, 19 * 60 + 23},
        {20, 29.985f, 73.0f, 57, true, 72.1f, 4, 355, 78, 6, 75, 5 * 60 + 50, 18 * 60 + 54},
        {20, 29.933f, 84.6f, 71, true, 84.4f, 2, 274, 74, 6, 45, 0 * 60 + 11, 12 * 60 + 5},
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& r = packets[i];
        const auto& e = expected[i];
        SCOPED_TRACE(r.source);
        // Checked first, because the byte flipped further down is reached by its index.
        ASSERT_EQ(r.bytes.size(), 99u);
        EXPECT_TRUE(TNumUtils::CheckCRC(r.bytes, 1, 99));
        TLoop loop;
        ASSERT_TRUE(loop.SetData(r.bytes, ConsoleBarData(), 0.01f, -1));
        const TSensorData& s = loop.Sensors;
        EXPECT_EQ(loop.Console.BarTrend, e.trend);
        EXPECT_FLOAT_EQ(s.Barometer, e.bar);
        EXPECT_FLOAT_EQ(s.TempIn, e.tin);
        EXPECT_EQ(s.HumIn, e.hin);
        EXPECT_EQ(loop.Console.ForecastIcon, e.icon);
        EXPECT_EQ(loop.Console.ForecastRule, e.rule);
        // The time is held as a fraction of a day; multiplying by 1440 gives minutes, with a small
        // tolerance for the division.
        EXPECT_NEAR(loop.Console.Sunrise * 1440, e.sunriseMin, 1e-6);
        EXPECT_NEAR(loop.Console.Sunset * 1440, e.sunsetMin, 1e-6);
        EXPECT_TRUE(InRange(RangeBarometer, s.Barometer));
        EXPECT_TRUE(InRange(RangeVoltage, loop.Console.Voltage));
        EXPECT_EQ(InRange(RangeTemperature, s.TempOut), e.outdoor);
        EXPECT_EQ(InRange(RangeHumidity, s.HumOut), e.outdoor);
        EXPECT_EQ(InRange(RangeWindSpeed, s.WindSpeed), e.outdoor);
        EXPECT_EQ(InRange(RangeWindDir, s.WindDir), e.outdoor);
        EXPECT_EQ(InRange(RangeTemperature, loop.DewPoint), e.outdoor);
        if (e.outdoor) {
            EXPECT_FLOAT_EQ(s.TempOut, e.tout);
            EXPECT_EQ(s.WindSpeed, e.ws);
            EXPECT_EQ(s.WindDir, e.wd);
            EXPECT_EQ(s.HumOut, e.hout);
            // These are limits and not exact values: below saturation the dew point lies under the
            // air temperature, and with over 70 % humidity at 72 degrees or more it is well above
            // 50.
            EXPECT_LT(loop.DewPoint, s.TempOut);
            EXPECT_GT(loop.DewPoint, 50);
        }
        // Barometer present: the pressures are derived even without an outdoor station.
        EXPECT_TRUE(InRange(RangeBarometer, loop.StationPressure));
        EXPECT_TRUE(InRange(RangeBarometer, loop.AltimeterMADIS));
        // Absent extra sensors stay absent.
        EXPECT_FALSE(InRange(RangeTemperature, s.ExtraTemp[0]));
        // The same bytes with one bit flipped fail the check.
        std::string broken = r.bytes;
        // Byte 20 is one of the extra temperatures, where a wrong value could pass as a reading,
        // so the CRC has to catch it. A CRC detects any single flipped bit.
        broken[20] = static_cast<char>(broken[20] ^ 0x04);
        EXPECT_FALSE(TNumUtils::CheckCRC(broken, 1, 99));
    }
}

TEST_F(LoopTest, RealPacketOfAConsoleWithoutOutdoorStationIsDecodedWithoutBarData) {
    const auto packets = ReadRealPackets();
    // The first packet in the file is the one without outdoor sensors. An empty list must stop the
    // test before it is indexed.
    ASSERT_FALSE(packets.empty());
    TLoop loop;
    // Neither a current nor a 12-hour temperature is available, and this new loop has not been
    // given any parameters, yet a usable station pressure must still result.
    ASSERT_TRUE(loop.SetDataCalcBar(packets[0].bytes, 0.01f, -1, 65535, 300));
    EXPECT_TRUE(InRange(RangeBarometer, loop.StationPressure));
    // Absent sensors are a normal state and must not write anything to the log.
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

} // namespace
