// The LOOP encoder against packets captured from real consoles, and the weather model.
#include "VirtualTime.h"
#include "uNumUtils.h"
#include "uVpSimDate.h"
#include "uVpSimEeprom.h"
#include "uVpSimLoopData.h"
#include "uVpSimWeather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// Takes the digits in pairs, so "4C4F" gives two bytes; an odd digit at the end would be dropped
// without notice, which is why the caller checks for 99 bytes.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The cast matters where char is signed: a byte of FF would otherwise widen to -1 and spoil the
// comparisons and the shifts in W.
uint8_t B(const std::string& p, size_t at) {
    return static_cast<uint8_t>(p[at]);
}
// Words are stored low byte first: 54 7B at offset 7 of the first capture is 0x7B54, a barometer
// of 31572.
uint16_t W(const std::string& p, size_t at) {
    return static_cast<uint16_t>(B(p, at) | B(p, at + 1) << 8);
}

// The destination array's size decides how many bytes are read, so resizing one of these fields in
// the simulator also changes what is taken from the packet.
template <size_t N> void Bytes(const std::string& p, size_t at, std::array<uint8_t, N>& a) {
    for (size_t i = 0; i < N; ++i)
        a[i] = B(p, at + i);
}

// Reads a captured packet into the simulator's fields, by the packet layout.
TVpSimLoopData Read(const std::string& p) {
    TVpSimLoopData d;
    // The trend is a signed byte: C4 in the first capture is -60, not 196.
    d.BarTrend = static_cast<int8_t>(B(p, 3));
    d.PacketType = B(p, 4);
    d.NextRecord = W(p, 5);
    d.Barometer = W(p, 7);
    d.TempIn = static_cast<int16_t>(W(p, 9));
    d.HumIn = B(p, 11);
    // Signed, for temperatures below zero. FF 7F becomes 32767, the reading of an absent sensor,
    // and is kept as it is so that the encoder can write it back.
    d.TempOut = static_cast<int16_t>(W(p, 12));
    d.WindSpeed = B(p, 14);
    d.Wind10MinAvg = B(p, 15);
    d.WindDir = W(p, 16);
    Bytes(p, 18, d.ExtraTemp);
    Bytes(p, 25, d.SoilTemp);
    Bytes(p, 29, d.LeafTemp);
    d.HumOut = B(p, 33);
    Bytes(p, 34, d.ExtraHum);
    d.RainRate = W(p, 41);
    d.UvIndex = B(p, 43);
    d.Solar = W(p, 44);
    d.RainStorm = W(p, 46);
    d.StormStart = W(p, 48);
    d.RainDay = W(p, 50);
    d.RainMonth = W(p, 52);
    d.RainYear = W(p, 54);
    d.EtDay = W(p, 56);
    d.EtMonth = W(p, 58);
    d.EtYear = W(p, 60);
    Bytes(p, 62, d.SoilMoisture);
    Bytes(p, 66, d.LeafWetness);
    d.AlarmsInside = B(p, 70);
    d.AlarmsRain = B(p, 71);
    d.AlarmsOutside = W(p, 72);
    // Four words at offsets 74, 76, 78 and 80, ending where the soil and leaf alarms begin at 82.
    for (size_t i = 0; i < 4; ++i)
        d.AlarmsExtra[i] = W(p, 74 + 2 * i);
    Bytes(p, 82, d.AlarmsSoilLeaf);
    d.BatteryStatus = B(p, 86);
    d.Voltage = W(p, 87);
    d.ForecastIcon = B(p, 89);
    d.ForecastRule = B(p, 90);
    // Times are hours * 100 + minutes: 26 02 in the second capture is 550, or 05:50, and its
    // sunset of 1854 is 18:54.
    d.Sunrise = W(p, 91);
    d.Sunset = W(p, 93);
    // The leading "LOO", the line end at 95 and the CRC at 97 have no field here, so the encoder
    // has to produce them itself for the round trip to match.
    return d;
}

struct TCapture {
    // The digits of all 99 bytes. A literal may break in the middle of a byte, because adjacent
    // literals are joined before FromHex sees them.
    const char* Hex;
    // The capture's own quick decode, made by its collector independently of us.
    int Trend, Barometer, TempIn, HumIn, TempOut, Wind, Dir, HumOut, Icon, Rule, Sunrise, Sunset;
};

// Real consoles' LOOP packets (public test fixtures: LionelDarras/PyVantagePro test_parser.py and
// test_loop_parser.py, fabiorolim/PyVantageColaboracao test_parser.py). The first comes from a
// console whose outside station does not report.
const TCapture kCaptures[] = {
    {"4C4F4FC4006802547B52031EFF7FFFFFFF7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7F0000FFFF000"
     "00000"
     "3C03000000000000FFFFFFFFFFFFFF0000000000000000000000000000000000008C00060C610183070A0D2A3C",
     -60, 31572, 850, 30, 32767, 255, 32767, 255, 6, 12, 353, 1923},
    {"4C4F4F14003E032175DA0239D10204056301FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF4EFFFFFFFFFFFFFF0000FFFF7F0000FFFF000"
     "00000"
     "0000000000000000FFFFFFFFFFFFFF0000000000000000000000000000000000002703064B26023E070A0D1163",
     20, 29985, 730, 57, 721, 4, 355, 78, 6, 75, 550, 1854},
    {"4C4F4F14005408ED744E03474C0302041201FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF4AFFFFFFFFFFFFFF0000FFB3020000FFFF000"
     "01E07"
     "75120F005C01D606FFFFFFFFFFFFFF0000000000000000000000000000000000000803062D0B00B5040A0D7CF6",
     20, 29933, 846, 71, 844, 2, 274, 74, 6, 45, 11, 1205},
};

} // namespace

TEST(VpSimLoopEncoder, ReproducesRealConsolePacketsByteForByte) {
    for (const TCapture& c : kCaptures) {
        const std::string real = FromHex(c.Hex);
        ASSERT_EQ(real.size(), 99u);
        // Proves the fixture first, so that a mistyped digit shows up here and not as an encoder
        // failure.
        ASSERT_TRUE(TNumUtils::CheckCRC(real, 1, 99));
        // The round trip alone would miss a mistake made alike in Read and in the encoder, such as
        // two swapped fields; the comparison with the collector's values catches it.
        const TVpSimLoopData d = Read(real);
        // The fields sit where an independent decoder found them...
        EXPECT_EQ(d.BarTrend, c.Trend);
        EXPECT_EQ(d.Barometer, c.Barometer);
        EXPECT_EQ(d.TempIn, c.TempIn);
        EXPECT_EQ(d.HumIn, c.HumIn);
        EXPECT_EQ(d.TempOut, c.TempOut);
        EXPECT_EQ(d.WindSpeed, c.Wind);
        EXPECT_EQ(d.WindDir, c.Dir);
        EXPECT_EQ(d.HumOut, c.HumOut);
        EXPECT_EQ(d.ForecastIcon, c.Icon);
        EXPECT_EQ(d.ForecastRule, c.Rule);
        EXPECT_EQ(d.Sunrise, c.Sunrise);
        EXPECT_EQ(d.Sunset, c.Sunset);
        // ... and writing them back gives the console's own bytes: the LF CR and the CRC too.
        EXPECT_EQ(EncodeLoopPacket(d), real);
    }
}

TEST(VpSimLoopEncoder, AbsentOutsideSensorsLookLikeARealConsoleWithoutItsStation) {
    const std::string real = FromHex(kCaptures[0].Hex);
    TVpSimLoopData d = Read(FromHex(kCaptures[1].Hex)); // a console whose station reports
    d.SetOutsideAbsent();
    const std::string mine = EncodeLoopPacket(d);
    // Only the outside readings are compared: temperature, wind, humidity, rain rate, UV and
    // solar. The other bytes belong to two different consoles and differ anyway.
    for (size_t at : {12, 13, 14, 15, 16, 17, 33, 41, 42, 43, 44, 45})
        EXPECT_EQ(B(mine, at), B(real, at)) << "offset " << at;

    TVpSimLoopData none;
    none.Barometer = TVpSimLoopData::kNoBarometer;
    none.StormStart = TVpSimLoopData::kNoDate;
    const std::string p = EncodeLoopPacket(none);
    EXPECT_EQ(W(p, 7), 0);
    EXPECT_EQ(W(p, 48), 0xFFFF);
    EXPECT_EQ(B(p, 18), 0xFF) << "extra sensors are absent unless set";
}

TEST(VpSimLoopEncoder, ConversionHelpers) {
    EXPECT_EQ(TVpSimLoopData::Tenths(72.1), 721);
    EXPECT_EQ(TVpSimLoopData::Tenths(-12.3), -123);
    EXPECT_EQ(TVpSimLoopData::Thousandths(29.921), 29921);
    // Small sensors store a temperature in one byte with 90 added, so -5 becomes 85.
    EXPECT_EQ(TVpSimLoopData::OffsetTemp(-5), 85);
    // The month starts at bit 12, the day at bit 7, and the low bits hold the years since 2000:
    // 24576 + 1920 + 26 = 26522.
    EXPECT_EQ(TVpSimLoopData::DateWord(2026, 6, 15), (6 << 12) | (15 << 7) | 26);
    EXPECT_EQ(TVpSimLoopData::TimeWord(5, 50), 550);
    EXPECT_EQ(TVpSimLoopData::VoltageRaw(4.6875), 800); // 800 * 300 / 512 / 100 = 4.6875 V
}

// --- the weather model ------------------------------------------------------------

class VpSimWeatherTest : public VirtualTimeTest {
protected:
    struct TSample {
        // Hours since the start, wrapped at 24. This is the hour of the day only when the run
        // starts at midnight, as the default start does.
        double Hour;
        TVpSimLoopData Data;
        TVpSimWeatherState State;
    };

    // Runs the model for `hours` from 2026-06-15 00:00 local, sampling every minute.
    std::vector<TSample> Run(TVpSimWeather& w, double hours, TDateTime start = 46188.0) {
        std::vector<TSample> samples;
        w.Start(start, eeprom);
        for (int minute = 1; minute <= hours * 60; ++minute) {
            // Worked out from the start each time, so that rounding does not build up over
            // thousands of steps. It must agree with the 60000 ms handed to Advance.
            const TDateTime at = start + minute / 1440.0;
            w.Advance(60000, at, eeprom);
            samples.push_back({std::fmod(minute / 60.0, 24.0), w.Current(at, eeprom), w.State()});
        }
        return samples;
    }

    // The model reads the station's settings from here. Each test gets a new fixture, so a changed
    // setup byte does not reach the next test.
    TVpSimEeprom eeprom;
};

TEST_F(VpSimWeatherTest, DriftsPlausiblyOverTwoDays) {
    TVpSimWeather w(7);
    const auto samples = Run(w, 48);
    double dawn = 0, afternoon = 0, humDawn = 0, humAfternoon = 0, solarNight = 0, solarNoon = 0;
    int nDawn = 0, nAfternoon = 0, nNight = 0, nNoon = 0;
    std::set<int> speeds, dirs;
    int gusts = 0;
    for (const auto& s : samples) {
        const TVpSimLoopData& d = s.Data;
        // Fields are compared in packet units: 200 to 1100 is 20.0 to 110.0 degrees, and the
        // barometer limits below are 28.000 to 31.200 inches.
        ASSERT_GE(d.TempOut, 200);
        ASSERT_LE(d.TempOut, 1100);
        ASSERT_GE(d.HumOut, 1);
        ASSERT_LE(d.HumOut, 100);
        ASSERT_GE(d.Barometer, 28000);
        ASSERT_LE(d.Barometer, 31200);
        ASSERT_GE(d.WindDir, 1);
        ASSERT_LE(d.WindDir, 360);
        ASSERT_LT(d.WindSpeed, 80);
        ASSERT_TRUE(d.BarTrend == -60 || d.BarTrend == -20 || d.BarTrend == 0 || d.BarTrend == 20 ||
                    d.BarTrend == 60);
        ASSERT_LT(d.Sunrise, d.Sunset);
        speeds.insert(d.WindSpeed);
        // Grouped by ten degrees, so that small jitter around one direction does not count as
        // wandering.
        dirs.insert(d.WindDir / 10);
        gusts += d.WindSpeed > d.Wind10MinAvg + 2;
        // Each two-hour window gives 120 samples a day, 240 over the run, so the divisions further
        // down never meet a zero count.
        if (s.Hour >= 4 && s.Hour < 6) {
            dawn += d.TempOut / 10.0;
            humDawn += d.HumOut;
            ++nDawn;
        }
        if (s.Hour >= 14 && s.Hour < 16) {
            afternoon += d.TempOut / 10.0;
            humAfternoon += d.HumOut;
            ++nAfternoon;
        }
        if (s.Hour >= 0.5 && s.Hour < 3) {
            solarNight += d.Solar;
            ++nNight;
        }
        if (s.Hour >= 11 && s.Hour < 13) {
            solarNoon += d.Solar;
            ++nNoon;
        }
    }
    EXPECT_GT(afternoon / nAfternoon, dawn / nDawn + 4.0) << "a daily temperature cycle";
    EXPECT_GT(humDawn / nDawn, humAfternoon / nAfternoon) << "humidity follows it the other way";
    // An exact comparison is sound here: the sum is zero only if every night sample was zero,
    // since whole numbers add without rounding.
    EXPECT_EQ(solarNight, 0.0);
    EXPECT_GT(solarNoon / nNoon, 200.0);
    EXPECT_GT(speeds.size(), 4u) << "the wind varies";
    EXPECT_GT(dirs.size(), 5u) << "and wanders";
    EXPECT_GT(gusts, 20) << "gusts above the ten-minute mean";
    // Midnight starts the day's ET again; the month's total goes on.
    const TVpSimLoopData& lateEvening = samples[1438].Data;   // 23:59
    const TVpSimLoopData& afterMidnight = samples[1440].Data; // 00:01
    EXPECT_GT(lateEvening.EtDay, 30);
    EXPECT_EQ(afterMidnight.EtDay, 0);
    EXPECT_GE(afterMidnight.EtMonth, lateEvening.EtMonth);
}

TEST_F(VpSimWeatherTest, ShowersFillTheRainCountersAndMidnightClearsTheDay) {
    TVpSimWeather w(3);
    const TDateTime start = 46188.0 + 22.0 / 24.0; // 22:00
    w.Start(start, eeprom);
    // The counters need not start at zero, so the rain is measured as a difference from this
    // reading.
    const TVpSimLoopData before = w.Current(start, eeprom);
    w.StartShower(40, 0.6);
    TDateTime at = start;
    bool sawRate = false;
    // Forty minutes of shower and ten more for the rate to fall back to zero; the loop ends at
    // 22:50, well before midnight.
    for (int minute = 1; minute <= 50; ++minute) {
        at = start + minute / 1440.0;
        w.Advance(60000, at, eeprom);
        // Latched during the loop, because the rate is back at zero by the time the final reading
        // is taken.
        sawRate |= w.Current(at, eeprom).RainRate > 0;
    }
    const TVpSimLoopData wet = w.Current(at, eeprom);
    EXPECT_TRUE(sawRate);
    const int fell = wet.RainDay - before.RainDay;
    EXPECT_GE(fell, 5) << "0.6 in/h at the peak for 40 minutes";
    EXPECT_EQ(wet.RainMonth - before.RainMonth, fell);
    EXPECT_EQ(wet.RainYear - before.RainYear, fell);
    // Compared without a baseline: no storm was under way before the shower, so the storm total
    // holds this rain alone.
    EXPECT_EQ(wet.RainStorm, fell);
    EXPECT_EQ(wet.StormStart, TVpSimLoopData::DateWord(2026, 6, 15));
    EXPECT_EQ(wet.RainRate, 0) << "the shower is over";
    EXPECT_GT(wet.HumOut, before.HumOut);

    // Past midnight: the day's rain starts again, the month and year keep theirs.
    at = 46189.0 + 1.0 / 24.0;
    // One step of 130 minutes, from 22:50 to 01:00, so the model must also notice a midnight that
    // falls inside a single long step.
    w.Advance(static_cast<uint64_t>((at - (start + 50 / 1440.0)) * 86400000.0), at, eeprom);
    const TVpSimLoopData next = w.Current(at, eeprom);
    EXPECT_LT(next.RainDay, wet.RainDay);
    EXPECT_GE(next.RainMonth, wet.RainMonth);
    EXPECT_GE(next.RainYear, wet.RainYear);
}

TEST_F(VpSimWeatherTest, RainIsCountedInTheCollectorsClicks) {
    // Set before Start, so that the whole run uses the metric collector.
    eeprom.SetSetupBits(0x19); // 0.2 mm collector
    TVpSimWeather metric(3);
    metric.Start(46188.5, eeprom);
    const int yearBefore = metric.Current(46188.5, eeprom).RainYear;
    metric.StartShower(60, 0.5);
    metric.Advance(3600000, 46188.5 + 1.0 / 24.0, eeprom);
    // About 0.318 in, or 8.1 mm, should give some 40 clicks. Counting by 0.01 in would give about
    // 32, which read as 0.2 mm clicks is 0.25 in and falls outside the tolerance.
    const int clicks = metric.Current(46188.5 + 1.0 / 24.0, eeprom).RainYear - yearBefore;
    // About 0.5 * 2 / pi inches in the hour, in 0.2 mm clicks.
    EXPECT_NEAR(clicks * 0.2 / 25.4, 0.5 * 2 / 3.14159, 0.05);
}

TEST_F(VpSimWeatherTest, SameSeedSameWeather) {
    TVpSimWeather a(11), b(11), c(12);
    const auto sa = Run(a, 3), sb = Run(b, 3), sc = Run(c, 3);
    // Comparing encoded packets covers all the encoded fields at once, after 180 steps in which
    // the two models could have drifted apart.
    EXPECT_EQ(EncodeLoopPacket(sa.back().Data), EncodeLoopPacket(sb.back().Data));
    EXPECT_NE(EncodeLoopPacket(sa.back().Data), EncodeLoopPacket(sc.back().Data));
}
