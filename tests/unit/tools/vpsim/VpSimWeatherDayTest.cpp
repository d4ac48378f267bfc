// A whole day of the simulated weather, run in virtual time the way the console
// runs it (three days of archive at once, then a LOOP packet's step at a time),
// held against what a real station could show: the day's ET within what its
// sunshine can evaporate, a barometer that drifts instead of jumping, no more
// wind samples in a record than the outside station can send, and sunrise and
// sunset where an almanac puts them.
#include "VirtualTime.h"
#include "uVpSimDate.h"
#include "uVpSimEeprom.h"
#include "uVpSimWeather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

int Minutes(uint16_t hhmm) {
    return hhmm == 0xFFFF ? -1 : hhmm / 100 * 60 + hhmm % 100;
}

// Sunrise or sunset in minutes of local clock time, by the US Naval Observatory's
// "Almanac for Computers" method (an independent check, good to a minute or so);
// -1 when the sun stays up or down.
int AlmanacMinutes(int dayOfYear, double latitude, double longitude, double zoneHours, bool rising) {
    auto norm = [](double v, double range) { return v - range * std::floor(v / range); };
    const double lngHour = longitude / 15.0;
    const double t = dayOfYear + ((rising ? 6.0 : 18.0) - lngHour) / 24.0;
    const double m = 0.9856 * t - 3.289;
    const double l = norm(m + 1.916 * std::sin(m * kDeg) + 0.020 * std::sin(2 * m * kDeg) + 282.634, 360.0);
    double ra = norm(std::atan(0.91764 * std::tan(l * kDeg)) / kDeg, 360.0);
    ra = (ra + std::floor(l / 90.0) * 90.0 - std::floor(ra / 90.0) * 90.0) / 15.0;
    const double sinDec = 0.39782 * std::sin(l * kDeg);
    const double cosDec = std::cos(std::asin(sinDec));
    const double cosH =
        (std::cos(90.833 * kDeg) - sinDec * std::sin(latitude * kDeg)) / (cosDec * std::cos(latitude * kDeg));
    if (cosH > 1.0 || cosH < -1.0)
        return -1;
    const double h = (rising ? 360.0 - std::acos(cosH) / kDeg : std::acos(cosH) / kDeg) / 15.0;
    const double localMean = h + ra - 0.06571 * t - 6.622;
    const double local = norm(localMean - lngHour + zoneHours, 24.0);
    return static_cast<int>(std::lround(local * 60.0));
}

struct TDayCase {
    const char* Name;
    int Year, Month, Day;
    uint64_t Seed;
    uint8_t ArchiveMinutes;
    double MaxEtIn; // the most the day's ET may reach here
};

class VpSimWeatherDay : public VirtualTimeTest, public testing::WithParamInterface<TDayCase> {};

TEST_P(VpSimWeatherDay, StaysWithinWhatARealStationShows) {
    const TDayCase& c = GetParam();
    TVpSimEeprom eeprom; // the station near Seattle, 47.6 N
    eeprom.SetByte(TVpSimEeprom::kArchivePeriod, c.ArchiveMinutes);
    const TDateTime midnight = VpSimMake({c.Year, c.Month, c.Day, 0, 0, 0});
    TVpSimWeather w(c.Seed);
    const double samplesMax = std::floor(c.ArchiveMinutes * 60.0 / (41.0 / 16.0) + 0.5);

    // The archive of the days before, written in one go as a console that has been running.
    w.Start(midnight - 3.0, eeprom);
    w.Advance(3 * 86400000ull, midnight, eeprom);
    const std::vector<TVpSimArchiveData> before = w.TakeArchiveRecords();
    ASSERT_FALSE(before.empty());
    for (const TVpSimArchiveData& r : before)
        ASSERT_LE(r.WindSamples, samplesMax) << "record at " << r.Time << " before the day";

    // The day itself, a LOOP packet's two seconds at a time.
    std::vector<double> bar; // once a minute, inHg
    double sunshineMj = 0.0; // per m2
    TVpSimLoopData last;
    int firstSun = -1, lastSun = -1;
    const int steps = 86400 / 2;
    for (int i = 1; i < steps; ++i) {
        const TDateTime at = midnight + i * 2.0 / 86400.0;
        w.Advance(2000, at, eeprom);
        const double solar = w.State().Solar;
        sunshineMj += solar * 2.0 * 1e-6;
        if (solar > 0.0) {
            lastSun = i * 2 / 60;
            if (firstSun < 0)
                firstSun = lastSun;
        }
        if (i % 30 == 0 || i == steps - 1) {
            last = w.Current(at, eeprom);
            bar.push_back(last.Barometer / 1000.0);
        }
    }

    // ET: below what the day's sunshine could evaporate (2.45 MJ per kg of water), and
    // no less than a cool day's share of it; in December at most a few hundredths.
    const double etIn = last.EtDay / 1000.0;
    const double sunshineLimitIn = sunshineMj / 2.45 / 25.4;
    EXPECT_LE(etIn, sunshineLimitIn);
    EXPECT_GE(etIn, 0.2 * sunshineLimitIn);
    EXPECT_LE(etIn, c.MaxEtIn);

    // The barometer: a few thousandths in five minutes, at most about 0.06 in three hours.
    double most5 = 0.0, most180 = 0.0;
    for (size_t i = 0; i < bar.size(); ++i) {
        if (i >= 5)
            most5 = std::max(most5, std::fabs(bar[i] - bar[i - 5]));
        if (i >= 180)
            most180 = std::max(most180, std::fabs(bar[i] - bar[i - 180]));
    }
    EXPECT_LE(most5, 0.005);
    EXPECT_LE(most180, 0.060);
    EXPECT_GT(most180, 0.0) << "the barometer still moves";

    // Wind samples: a whole interval's worth in each record, never more.
    const std::vector<TVpSimArchiveData> day = w.TakeArchiveRecords();
    ASSERT_EQ(day.size(), static_cast<size_t>(1440 / c.ArchiveMinutes - 1));
    for (const TVpSimArchiveData& r : day) {
        EXPECT_LE(r.WindSamples, samplesMax) << "record at " << r.Time;
        EXPECT_GE(r.WindSamples, samplesMax - 1) << "record at " << r.Time;
    }

    // The sunshine begins after the sunrise the console shows and ends before its sunset
    // (the sun's disc and refraction make the almanac's day a few minutes longer).
    const int sunrise = Minutes(last.Sunrise), sunset = Minutes(last.Sunset);
    EXPECT_GE(firstSun, sunrise);
    EXPECT_LE(firstSun, sunrise + 15);
    EXPECT_LE(lastSun, sunset);
    EXPECT_GE(lastSun, sunset - 15);
}

INSTANTIATE_TEST_SUITE_P(Days, VpSimWeatherDay,
                         testing::Values(TDayCase{"December", 2026, 12, 15, 1, 5, 0.065},
                                         TDayCase{"DecemberOtherSeed", 2026, 12, 15, 9, 5, 0.065},
                                         TDayCase{"June", 2026, 6, 15, 7, 10, 0.30},
                                         TDayCase{"March", 2026, 3, 20, 3, 5, 0.15}),
                         [](const testing::TestParamInfo<TDayCase>& i) { return std::string(i.param.Name); });

// A PC that sets the console's clock back a minute makes that archive interval last six
// minutes of real time; the outside station still only fits five minutes of packets in it.
class VpSimArchiveClock : public VirtualTimeTest {};

TEST_F(VpSimArchiveClock, ASetBackAddsNoWindSamplesToTheRecord) {
    TVpSimEeprom eeprom;
    eeprom.SetByte(TVpSimEeprom::kArchivePeriod, 5);
    const TDateTime start = VpSimMake({2026, 12, 15, 10, 0, 0});
    TVpSimWeather w(1);
    w.Start(start, eeprom);
    TDateTime at = start;
    auto run = [&](int seconds) {
        for (int i = 0; i < seconds / 2; ++i) {
            at += 2.0 / 86400.0;
            w.Advance(2000, at, eeprom);
        }
    };
    run(180);
    at -= 60.0 / 86400.0; // set back
    run(180);
    const std::vector<TVpSimArchiveData> records = w.TakeArchiveRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Time, 1005);
    EXPECT_EQ(records[0].WindSamples, 117);
}

struct TSunCase {
    const char* Name;
    double Latitude, Longitude, GmtOffset;
    int Daylight; // -1: the console's automatic rule, else the manual flag
    int Year, Month, Day;
    double ClockOffset; // the zone's offset from GMT on that day, daylight saving included
};

class VpSimSun : public VirtualTimeTest, public testing::WithParamInterface<TSunCase> {};

TEST_P(VpSimSun, RisesAndSetsWhereTheAlmanacSays) {
    const TSunCase& c = GetParam();
    TVpSimEeprom eeprom;
    eeprom.SetLocation(c.Latitude, c.Longitude, 100);
    eeprom.SetGmtOffset(c.GmtOffset);
    if (c.Daylight >= 0) {
        eeprom.SetByte(TVpSimEeprom::kManualOrAuto, 1);
        eeprom.SetByte(TVpSimEeprom::kDaylightSavings, static_cast<uint8_t>(c.Daylight));
    }
    const TDateTime noon = VpSimMake({c.Year, c.Month, c.Day, 12, 0, 0});
    TVpSimWeather w(1);
    w.Start(noon, eeprom);
    const TVpSimLoopData d = w.Current(noon, eeprom);
    const int dayOfYear = VpSimDayOfYear(VpSimSplit(noon));
    const int rise = AlmanacMinutes(dayOfYear, c.Latitude, c.Longitude, c.ClockOffset, true);
    const int set = AlmanacMinutes(dayOfYear, c.Latitude, c.Longitude, c.ClockOffset, false);
    if (rise < 0) {
        EXPECT_EQ(d.Sunrise, 0xFFFF);
        EXPECT_EQ(d.Sunset, 0xFFFF);
        return;
    }
    EXPECT_NEAR(Minutes(d.Sunrise), rise, 2) << "sunrise " << d.Sunrise;
    EXPECT_NEAR(Minutes(d.Sunset), set, 2) << "sunset " << d.Sunset;
}

INSTANTIATE_TEST_SUITE_P(
    Places, VpSimSun,
    testing::Values(TSunCase{"SeattleDecember", 47.6, -122.3, -8, -1, 2026, 12, 15, -8},
                    TSunCase{"SeattleBeforeSummerTime", 47.6, -122.3, -8, -1, 2026, 3, 7, -8},
                    TSunCase{"SeattleSummerTime", 47.6, -122.3, -8, -1, 2026, 3, 9, -7},
                    TSunCase{"SeattleJune", 47.6, -122.3, -8, -1, 2026, 6, 21, -7},
                    TSunCase{"SeattleNovemberAfterSummerTime", 47.6, -122.3, -8, -1, 2026, 11, 2, -8},
                    TSunCase{"LondonMidwinter", 51.5, -0.1, 0, -1, 2026, 12, 21, 0},
                    TSunCase{"QuitoEquinox", -0.2, -78.5, -5, 0, 2026, 3, 20, -5},
                    TSunCase{"SydneySummerTime", -33.9, 151.2, 10, 1, 2027, 1, 10, 11},
                    TSunCase{"TromsoPolarNight", 69.6, 18.9, 1, 0, 2026, 12, 21, 1}),
    [](const testing::TestParamInfo<TSunCase>& i) { return std::string(i.param.Name); });

} // namespace
