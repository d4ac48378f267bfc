// Date and time helpers: conversions, splitting and building, the clock, and local
// time under POSIX zone rules on both sides of each daylight-saving transition.
#include "uFormatSettings.h"
#include "uTimeUtils.h"
#include "uVirtualClock.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

namespace {
TDateTimeUtils& DT() {
    return TDateTimeUtils::Instance();
}

// Day-count value of a civil date and time (seconds may carry a fraction).
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, double s = 0) {
    return EncodeDate(y, mo, d) + (h * 3600 + mi * 60 + s) / 86400.0;
}
// Whole milliseconds, for exact comparisons of day-count values.
int64_t Ms(TDateTime t) {
    return std::llround(t * 86400000.0);
}

// Sets TZ for one test and restores the previous value afterwards.
class TZoneGuard {
public:
    explicit TZoneGuard(const char* rule) {
        if (const char* old = std::getenv("TZ"))
            mOld = old;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~TZoneGuard() {
        if (mOld)
            setenv("TZ", mOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> mOld;
};

const char* const kNewYork = "EST5EDT,M3.2.0,M11.1.0";
const char* const kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";
} // namespace

TEST(TimeUtilsTest, DayCountsMinutesAndUnixSeconds) {
    EXPECT_EQ(DT().ToUnixTime(25569.5), 43200);
    EXPECT_EQ(DT().ToUnixTime(25569.0), 0);
    EXPECT_EQ(DT().ToUnixTime(25568.0), -86400);
    EXPECT_EQ(TUnixTimeUtils::Instance().ToDateTime(86400), 25570.0);
    EXPECT_EQ(TUnixTimeUtils::Instance().ToDateTime(-43200), 25568.5);
    EXPECT_EQ(DT().ToMinutes(0.25), 360);
    // Rounding is to the nearest with ties to even (the fractions below are exact in binary).
    EXPECT_EQ(DT().ToUnixTime(25569.0 + 1.0 / 256), 338);  // 337.5 s
    EXPECT_EQ(DT().ToUnixTime(25569.0 + 3.0 / 256), 1012); // 1012.5 s
    EXPECT_EQ(DT().ToUnixTime(25569.0 - 1.0 / 256), -338);
    EXPECT_EQ(DT().ToUnixTime(25569.0 + 0.49 / 86400), 0);
    EXPECT_EQ(DT().ToUnixTime(25569.0 + 0.51 / 86400), 1);
    EXPECT_EQ(DT().ToMinutes(1.0 / 64), 22); // 22.5 min
    EXPECT_EQ(DT().ToMinutes(3.0 / 64), 68); // 67.5 min
    EXPECT_EQ(DT().ToMinutes(46188.0 + 1439.6 / 1440), 46189 * 1440LL);
}

TEST(TimeUtilsTest, MakeDateAcceptsRealDatesAndRejectsImpossibleOnes) {
    EXPECT_EQ(DT().MakeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(DT().MakeDate(1970, 1, 1), 25569.0);
    EXPECT_EQ(DT().MakeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(DT().MakeDate(2024, 2, 29) + 1, DT().MakeDate(2024, 3, 1));
    EXPECT_EQ(DT().MakeDate(1, 1, 1), -693593.0);
    EXPECT_EQ(DT().MakeDate(9999, 12, 31), 2958465.0);
    const uint16_t impossible[][3] = {{2023, 2, 29}, {2024, 2, 30}, {1900, 2, 29}, {2024, 13, 1},
                                      {2024, 0, 1},  {2024, 1, 0},  {2024, 4, 31}, {2024, 1, 32},
                                      {0, 1, 1},     {10000, 1, 1}};
    for (const auto& d : impossible)
        EXPECT_THROW(DT().MakeDate(d[0], d[1], d[2]), std::invalid_argument)
            << d[0] << "-" << d[1] << "-" << d[2];
}

TEST(TimeUtilsTest, SplitDateTakesTheWholePart) {
    struct {
        TDateTime T;
        uint16_t Y, M, D;
    } cases[] = {
        {36526.75, 2000, 1, 1},
        {At(2024, 2, 29, 23, 59, 59.9996), 2024, 2, 29}, // would round into March 1 as a time
        {At(2100, 3, 1), 2100, 3, 1},
        {0.5, 1899, 12, 30},
        {-1.25, 1899, 12, 29},
    };
    for (const auto& c : cases) {
        uint16_t y = 0, m = 0, d = 0;
        DT().SplitDate(c.T, y, m, d);
        EXPECT_EQ(y, c.Y) << c.T;
        EXPECT_EQ(m, c.M) << c.T;
        EXPECT_EQ(d, c.D) << c.T;
    }
}

TEST(TimeUtilsTest, MakeTimeAddsItsPartsWithoutRangeCheck) {
    EXPECT_EQ(DT().MakeTime(1, 75, 0, 0), DT().MakeTime(2, 15, 0, 0));
    EXPECT_EQ(DT().MakeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(Ms(DT().MakeTime(0, 0, 1, 500)), 1500);
    EXPECT_EQ(Ms(DT().MakeTime(24, 0, 0, 1)), 86400001);
    // Parts far out of range add up without overflowing.
    EXPECT_EQ(Ms(DT().MakeTime(65535, 65535, 65535, 65535)),
              65535LL * 3600000 + 65535LL * 60000 + 65535LL * 1000 + 65535);
}

TEST(TimeUtilsTest, SplitHourMinuteCountsAMomentBeforeTheMinuteAsThatMinute) {
    struct {
        double H, M, S;
        uint16_t Hour, Minute;
    } cases[] = {
        {10, 59, 59.5, 11, 0}, {10, 59, 58.9, 10, 59}, {10, 59, 58.95, 10, 59},
        {11, 0, 0, 11, 0},     {0, 0, 0, 0, 0},        {23, 59, 59.2, 0, 0}, // past midnight after the shift
    };
    for (const auto& c : cases) {
        uint16_t h = 99, m = 99;
        DT().SplitHourMinute(At(2026, 6, 15, 0, 0, c.H * 3600 + c.M * 60 + c.S), h, m);
        EXPECT_EQ(h, c.Hour) << c.H << ":" << c.M << ":" << c.S;
        EXPECT_EQ(m, c.Minute) << c.H << ":" << c.M << ":" << c.S;
    }
    // Exact minutes built with MakeTime never fall back a minute.
    for (uint16_t minute = 0; minute < 1440; ++minute) {
        uint16_t h, m;
        DT().SplitHourMinute(DT().MakeDate(2026, 6, 15) + DT().MakeTime(0, minute, 0, 0), h, m);
        ASSERT_EQ(h * 60 + m, minute);
    }
}

TEST(TimeUtilsTest, SplitTimeRoundsToTheSecond) {
    struct {
        double Seconds;
        uint16_t H, M, S;
    } cases[] = {
        {23 * 3600 + 59 * 60 + 59.6, 24, 0, 0},
        {12 * 3600 + 0.4, 12, 0, 0},
        {12 * 3600 + 1.6, 12, 0, 2},
        {10 * 3600 + 59 * 60 + 59.49, 10, 59, 59},
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        uint16_t h = 99, m = 99, s = 99;
        DT().SplitTime(At(2026, 1, 2, 0, 0, c.Seconds), h, m, s);
        EXPECT_EQ(h, c.H) << c.Seconds;
        EXPECT_EQ(m, c.M) << c.Seconds;
        EXPECT_EQ(s, c.S) << c.Seconds;
    }
    // Half seconds round to even (fractions exact in binary): 337.5 s and 1012.5 s.
    uint16_t h, m, sec;
    DT().SplitTime(2 + 1.0 / 256, h, m, sec);
    EXPECT_EQ(h * 3600 + m * 60 + sec, 338);
    DT().SplitTime(2 + 3.0 / 256, h, m, sec);
    EXPECT_EQ(h * 3600 + m * 60 + sec, 1012);
}

TEST(TimeUtilsTest, NowComesFromTheClockToTheMillisecond) {
    TZoneGuard zone(kNewYork);
    TVirtualClock clock(At(2026, 6, 15, 12, 0, 0.123));
    clock.Install();
    EXPECT_EQ(Ms(DT().NowUtc()), Ms(At(2026, 6, 15, 12, 0, 0.123)));
    EXPECT_EQ(Ms(DT().NowLocal()), Ms(At(2026, 6, 15, 8, 0, 0.123))) << "summer: UTC-4";
    EXPECT_EQ(std::trunc(DT().NowLocal()), DT().MakeDate(2026, 6, 15));
    EXPECT_EQ(TUnixTimeUtils::Instance().NowUnix(), DT().ToUnixTime(At(2026, 6, 15, 12)));
    clock.Advance(400);
    EXPECT_EQ(TUnixTimeUtils::Instance().NowUnix(), DT().ToUnixTime(At(2026, 6, 15, 12, 0, 1)))
        << "0.523 s rounds up";
    clock.SetUtc(At(2026, 12, 31, 23, 30));
    EXPECT_EQ(Ms(DT().NowLocal()), Ms(At(2026, 12, 31, 18, 30))) << "winter: UTC-5";
}

// The clock's reading to whole milliseconds, split into the day and its milliseconds, is
// what the plain floating computation gives, bit for bit: at halves of a millisecond (which
// round away from 0), just before midnight (which carries into the next day), before day 0
// and far beyond any date a station sees.
TEST(TimeUtilsTest, NowToTheMillisecondAgreesWithTheFloatingComputationAtEveryEdge) {
    auto reference = [](TDateTime t) {
        const double totalMs = std::round(t * 86400000.0);
        const double days = std::floor(totalMs / 86400000.0);
        const auto ms = static_cast<int64_t>(totalMs - days * 86400000.0);
        return days + static_cast<double>(ms) / 86400000.0;
    };
    TVirtualClock clock(46188.5);
    clock.Install();
    for (double day : {46188.0, 0.0, -1.0, -1000.0, -693593.0, 2958465.0, 2.0e7, -2.0e7}) {
        for (double ms : {-86400000.5, -1.5, -0.5, -0.49999, 0.0, 0.49999, 0.5, 1.5, 2.5, 43200000.5,
                          86399999.4996, 86399999.5, 86399999.9996}) {
            clock.SetUtc(day + ms / 86400000.0);
            const TDateTime raw = TRuntime::Clock().NowUtc();
            ASSERT_EQ(std::bit_cast<uint64_t>(DT().NowUtc()), std::bit_cast<uint64_t>(reference(raw)))
                << "day " << day << ", ms " << ms;
        }
    }
}

namespace {
struct TZoneCase {
    TDateTime Utc, Local;
    const char* What;
};

void CheckBothWays(const TZoneCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const TZoneCase& c = cases[i];
        EXPECT_EQ(Ms(DT().UtcToLocal(c.Utc)), Ms(c.Local)) << "UtcToLocal: " << c.What;
        EXPECT_EQ(Ms(DT().LocalToUtc(c.Local)), Ms(c.Utc)) << "LocalToUtc: " << c.What;
    }
}

// Every hour of a year: local time back to UTC gives the same instant, except in the
// hour repeated when daylight time ends (read as its second, standard occurrence).
void CheckRoundTripOverTheYear(int year, int repeatedMonth, int repeatedDay, int repeatedHour) {
    int repeated = 0;
    const TDateTime start = At(year, 1, 1, 0, 17, 0.25);
    for (int hour = 0; hour < 365 * 24; ++hour) {
        const TDateTime u = start + hour / 24.0;
        const TDateTime local = DT().UtcToLocal(u);
        uint16_t y, m, d, h, mi, s;
        DT().SplitDate(local, y, m, d);
        DT().SplitTime(local, h, mi, s);
        if (m == repeatedMonth && d == repeatedDay && h == repeatedHour) {
            ++repeated;
            continue;
        }
        ASSERT_EQ(Ms(DT().LocalToUtc(local)), Ms(u))
            << "at " << FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", local);
    }
    EXPECT_EQ(repeated, 2) << "the repeated hour occurs twice";
}
} // namespace

TEST(TimeUtilsTest, NorthernZoneAcrossBothTransitions) {
    TZoneGuard zone(kNewYork);
    // 2026: daylight time from Sunday 8 March 02:00 EST to Sunday 1 November 02:00 EDT.
    const TZoneCase cases[] = {
        {At(2026, 1, 15, 12), At(2026, 1, 15, 7), "winter"},
        {At(2026, 7, 15, 12), At(2026, 7, 15, 8), "summer"},
        {At(2026, 3, 8, 6, 59, 59.5), At(2026, 3, 8, 1, 59, 59.5), "last moment of standard time"},
        {At(2026, 3, 8, 7), At(2026, 3, 8, 3), "first moment of daylight time"},
        {At(2026, 11, 1, 4, 59, 59), At(2026, 11, 1, 0, 59, 59), "last second before the repeated hour"},
        {At(2026, 11, 1, 7), At(2026, 11, 1, 2), "an hour into standard time"},
        {At(2027, 1, 1, 4, 59), At(2026, 12, 31, 23, 59), "back across the year end"},
    };
    CheckBothWays(cases, std::size(cases));
    // The skipped hour reads as standard time (02:30 EST is 03:30 EDT); the repeated
    // hour as its second, standard-time occurrence. Neither depends on earlier calls.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Ms(DT().LocalToUtc(At(2026, 3, 8, 2, 30))), Ms(At(2026, 3, 8, 7, 30)));
        EXPECT_EQ(Ms(DT().LocalToUtc(At(2026, 11, 1, 1, 30))), Ms(At(2026, 11, 1, 6, 30)));
        EXPECT_EQ(Ms(DT().UtcToLocal(At(2026, 11, 1, 5, 59, 59))), Ms(At(2026, 11, 1, 1, 59, 59)))
            << "daylight";
        EXPECT_EQ(Ms(DT().UtcToLocal(At(2026, 11, 1, 6, 0, 0))), Ms(At(2026, 11, 1, 1, 0, 0))) << "standard";
    }
    CheckRoundTripOverTheYear(2026, 11, 1, 1);
}

TEST(TimeUtilsTest, SouthernZoneWhoseSummerSpansTheYearEnd) {
    TZoneGuard zone(kSydney);
    // Daylight time until Sunday 5 April 2026 03:00 AEDT, again from Sunday 4 October 02:00 AEST.
    const TZoneCase cases[] = {
        {At(2026, 1, 15, 0), At(2026, 1, 15, 11), "January is summer"},
        {At(2026, 7, 15, 0), At(2026, 7, 15, 10), "July is winter"},
        {At(2026, 12, 31, 13), At(2027, 1, 1, 0), "new year inside the summer"},
        {At(2026, 12, 31, 12, 59, 59), At(2026, 12, 31, 23, 59, 59), "old year inside the summer"},
        {At(2026, 4, 4, 14, 59, 59), At(2026, 4, 5, 1, 59, 59), "last second before the repeated hour"},
        {At(2026, 4, 4, 17), At(2026, 4, 5, 3), "an hour into standard time"},
        {At(2026, 10, 3, 15, 59, 59), At(2026, 10, 4, 1, 59, 59), "last second of standard time"},
        {At(2026, 10, 3, 16), At(2026, 10, 4, 3), "first moment of daylight time"},
    };
    CheckBothWays(cases, std::size(cases));
    EXPECT_EQ(Ms(DT().LocalToUtc(At(2026, 10, 4, 2, 30))), Ms(At(2026, 10, 3, 16, 30))) << "skipped hour";
    EXPECT_EQ(Ms(DT().LocalToUtc(At(2026, 4, 5, 2, 30))), Ms(At(2026, 4, 4, 16, 30))) << "repeated hour";
    EXPECT_EQ(Ms(DT().UtcToLocal(At(2026, 4, 4, 15, 59, 59))), Ms(At(2026, 4, 5, 2, 59, 59)))
        << "last daylight second";
    CheckRoundTripOverTheYear(2026, 4, 5, 2);
}

TEST(TimeUtilsTest, ZoneRulesAreReadAfreshOnEveryCall) {
    const TDateTime noon = At(2026, 1, 15, 12);
    {
        TZoneGuard zone(kNewYork);
        EXPECT_EQ(Ms(DT().UtcToLocal(noon)), Ms(At(2026, 1, 15, 7)));
    }
    {
        TZoneGuard zone(kSydney);
        EXPECT_EQ(Ms(DT().UtcToLocal(noon)), Ms(At(2026, 1, 15, 23)));
    }
    {
        TZoneGuard zone("UTC0");
        EXPECT_EQ(Ms(DT().LocalToUtc(noon)), Ms(noon));
    }
}
