/*
 * Checks the static conversions of TConvertUtils against fixed numbers. Float conversions run from
 * a table of deferred calls, while compass sectors, leaf wetness and time zones have tests of
 * their own because they round or depend on process state. The last two tests pass enum values
 * outside the handled set and use TLogCapture to see that the call logs a Bug entry and still
 * returns a usable number.
 */
#include "uConvert.h"

#include "VirtualTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

using C = TConvertUtils;

// A tolerance of 0 demands the exact float, so such a row pins the factor and the order of the
// arithmetic, not just the rough result.
struct FloatCase {
    const char* name;
    std::function<float()> compute;
    float value;
    float tolerance;
};

TEST(Convert, FloatConversionsTable) {
    // The expected numbers follow the factors in use, not exact physics: 10 knots are 16.878 fps
    // by definition, yet the row wants 16.889, and its tolerance of 0.0005 tells the two apart. In
    // the same way the mph to km/h and back row must give 9.999996; a result of exactly 10 fails
    // it.
    const FloatCase cases[] = {
        {"32F->C", [] { return C::Temp(32, utFahrenheit, utCelsius); }, 0, 0},
        {"100C->F", [] { return C::Temp(100, utCelsius, utFahrenheit); }, 212, 0},
        {"10mph->km/h", [] { return C::Wind(10, uwMph, uwKmh); }, 16.093439f, 0},
        {"10mph->m/s", [] { return C::Wind(10, uwMph, uwMps); }, 4.4704f, 0},
        {"36km/h->m/s direct", [] { return C::Wind(36, uwKmh, uwMps); }, 10, 0},
        {"10m/s->km/h direct", [] { return C::Wind(10, uwMps, uwKmh); }, 36, 0},
        {"10mph->km/h->mph not reciprocal", [] { return C::Wind(C::Wind(10, uwMph, uwKmh), uwKmh, uwMph); },
         9.999996f, 0.0000005f},
        {"10kts->fps via mph", [] { return C::Wind(10, uwKnots, uwFps); }, 16.889f, 0.0005f},
        {"10fps->kts via mph", [] { return C::Wind(10, uwFps, uwKnots); }, 5.9208f, 0.0005f},
        {"29.92inHg->hPa", [] { return C::Barometer(29.92f, ubInHg, ubHectoPascal); }, 1013.207f, 0.0005f},
        {"29.92inHg->mmHg", [] { return C::Barometer(29.92f, ubInHg, ubMmHg); }, 759.968f, 0.0005f},
        {"mb->hPa unchanged", [] { return C::Barometer(1013.25f, ubMillibar, ubHectoPascal); }, 1013.25f, 0},
        {"hPa->inHg", [] { return C::Barometer(1000, ubHectoPascal, ubInHg); }, 29.53f, 0.00001f},
        {"hPa->mmHg", [] { return C::Barometer(1000, ubMillibar, ubMmHg); }, 750.062f, 0.0005f},
        {"mmHg->inHg", [] { return C::Barometer(254, ubMmHg, ubInHg); }, 10, 0.00001f},
        {"mmHg->hPa", [] { return C::Barometer(750, ubMmHg, ubHectoPascal); }, 999.918f, 0.0005f},
        {"1in->mm", [] { return C::Rain(1, urInches, urMillimeters); }, 25.4f, 0},
        {"25.4mm->in", [] { return C::Rain(25.4f, urMillimeters, urInches); }, 1, 0.000001f},
        {"1in/min->mm/h", [] { return C::RainRate(1, urrInchPerMinute, urrMmPerHour); }, 1524, 0},
        {"0.5in/h->mm/min", [] { return C::RainRate(0.5f, urrInchPerHour, urrMmPerMinute); }, 0.21167f,
         0.000005f},
        {"60mm/h->in/min", [] { return C::RainRate(60, urrMmPerHour, urrInchPerMinute); }, 0.03937f,
         0.000005f},
        {"1mm/min->in/h", [] { return C::RainRate(1, urrMmPerMinute, urrInchPerHour); }, 2.3622f, 0.00005f},
        {"100ft->m", [] { return C::Distance(100, udsFeet, udsMeters); }, 30.48f, 0},
        {"30.48m->ft", [] { return C::Distance(30.48f, udsMeters, udsFeet); }, 100, 0.00001f},
    };
    // EXPECT_NEAR does not stop the test, so one run reports every failing row by its name.
    for (const auto& c : cases)
        EXPECT_NEAR(c.compute(), c.value, c.tolerance) << c.name;
}

TEST(Convert, EqualUnitsLeaveTheValueUntouched) {
    // Not even an arithmetic round trip: values that are not numbers come back as they went.
    const float odd = 65535.123f;
    EXPECT_EQ(C::Temp(odd, utCelsius, utCelsius), odd);
    EXPECT_EQ(C::Wind(odd, uwKnots, uwKnots), odd);
    EXPECT_EQ(C::Barometer(odd, ubMmHg, ubMmHg), odd);
    EXPECT_EQ(C::RainRate(odd, urrMmPerHour, urrMmPerHour), odd);
    // 5738 is no direction at all; with equal units it must not be wrapped or limited to 360.
    EXPECT_EQ(C::WindDir(5738, udDegrees, udDegrees), 5738);
    // NaN compares unequal even to itself, so EXPECT_EQ could not show that it came through.
    EXPECT_TRUE(std::isnan(C::Temp(std::nanf(""), utFahrenheit, utFahrenheit)));
}

TEST(Convert, WindDirSectors) {
    // A sector is 22.5 degrees wide and centred on its point, so the first border lies at 11.25:
    // 11 is still point 0 and 12 is point 1. Above 348.75 the scale wraps, which makes 349 and 360
    // point 0 again instead of a 17th point.
    struct {
        uint16_t degrees, point;
    } toPoint[] = {{0, 0}, {11, 0}, {12, 1}, {33, 1}, {34, 2}, {180, 8}, {348, 15}, {349, 0}, {360, 0}};
    for (auto c : toPoint)
        EXPECT_EQ(C::WindDir(c.degrees, udDegrees, udCompass), c.point) << c.degrees;
    // The way back drops the half degree: point 1 is 22.5 and gives 22, point 15 is 337.5 and
    // gives 337.
    struct {
        uint16_t point, degrees;
    } toDegrees[] = {{0, 0}, {1, 22}, {2, 45}, {8, 180}, {15, 337}};
    for (auto c : toDegrees)
        EXPECT_EQ(C::WindDir(c.point, udCompass, udDegrees), c.degrees) << c.point;
}

TEST(Convert, LeafWetnessIntegerArithmetic) {
    EXPECT_EQ(C::LeafWetness(15, ulwIndex, ulwPercent), 100);
    // Results are cut, not rounded: 7 * 100 / 15 is 46.67 and gives 46, then 46 * 15 / 100 is 6.9
    // and gives 6. A trip through percent can therefore lose one index step.
    EXPECT_EQ(C::LeafWetness(7, ulwIndex, ulwPercent), 46);
    EXPECT_EQ(C::LeafWetness(46, ulwPercent, ulwIndex), 6);
    EXPECT_EQ(C::LeafWetness(0, ulwIndex, ulwPercent), 0);
}

TEST(Convert, DateTimeFollowsTheZoneRules) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv; afterwards `old` serves only
    // to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    // Makes the C library take up the new TZ value before the first conversion.
    tzset();
    const TDateTime winterLocal = 46036.5; // 2026-01-14 12:00 local, EST
    const TDateTime summerLocal = 46218.5; // 2026-07-15 12:00 local, EDT
    // TDateTime counts days, so five hours are 5.0 / 24. The tolerance of 1e-9 days is under a
    // tenth of a millisecond.
    EXPECT_NEAR(C::DateTime(winterLocal, utzLocal, utzUtc), winterLocal + 5.0 / 24, 1e-9);
    EXPECT_NEAR(C::DateTime(summerLocal, utzLocal, utzUtc), summerLocal + 4.0 / 24, 1e-9);
    EXPECT_NEAR(C::DateTime(summerLocal + 4.0 / 24, utzUtc, utzLocal), summerLocal, 1e-9);
    EXPECT_EQ(C::DateTime(summerLocal, utzUtc, utzUtc), summerLocal);
    // The zone belongs to the whole process and would leak into later tests. The checks above are
    // all non-fatal, so a failed one still reaches this restore.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Convert, UnhandledUnitIsOneBugEntryAndTheValueBack) {
    struct Case {
        const char* where;
        // Returns double so that one table can hold float, integer and date results. The float
        // inputs, such as 12.5 and 29.5, are exact in binary and survive the widening unchanged.
        std::function<double()> compute;
        double value;
    } cases[] = {
        {"TConvertUtils.Temp", [] { return C::Temp(12.5f, utFahrenheit, static_cast<TUnitsTemp>(9)); }, 12.5},
        {"TConvertUtils.Wind", [] { return C::Wind(12.5f, uwMph, static_cast<TUnitsWind>(9)); }, 12.5},
        {"TConvertUtils.WindDir", [] { return C::WindDir(270, udDegrees, static_cast<TUnitsWindDir>(9)); },
         270},
        {"TConvertUtils.Barometer",
         [] { return C::Barometer(29.5f, ubInHg, static_cast<TUnitsBarometer>(9)); }, 29.5},
        {"TConvertUtils.Rain", [] { return C::Rain(1.5f, urInches, static_cast<TUnitsRain>(9)); }, 1.5},
        {"TConvertUtils.RainRate",
         [] { return C::RainRate(1.5f, urrInchPerHour, static_cast<TUnitsRainRate>(9)); }, 1.5},
        {"TConvertUtils.LeafWetness",
         [] { return C::LeafWetness(7, ulwIndex, static_cast<TUnitsLeafWetness>(9)); }, 7},
        {"TConvertUtils.Distance", [] { return C::Distance(100, udsFeet, static_cast<TUnitsDistance>(9)); },
         100},
        {"TConvertUtils.DateTime",
         [] { return C::DateTime(46000.25, utzLocal, static_cast<TUnitsDateTime>(9)); }, 46000.25},
    };
    for (const auto& c : cases) {
        // A fresh capture for each row keeps the count at one entry per call.
        TLogCapture log;
        EXPECT_DOUBLE_EQ(c.compute(), c.value) << c.where;
        // Fatal on purpose: without an entry, Messages[0] below would read past the end.
        ASSERT_EQ(log.Messages.size(), 1u) << c.where << log.Dump();
        EXPECT_EQ(log.Messages[0].Level, TDiagnosticLevel::Bug);
        EXPECT_EQ(log.Messages[0].Text, std::string(c.where) + ": unhandled units of measure");
    }
}

TEST(Convert, UnhandledFromUnitUsesTheValueAsIntermediate) {
    TLogCapture log;
    // The unknown source is taken as mph / in/h, then converted to the target.
    EXPECT_NEAR(C::Wind(10, static_cast<TUnitsWind>(9), uwKmh), 16.09344f, 0.00001f);
    // 1 taken as in/h gives 25.4 mm/h; taken as in/min it would be 1524.
    EXPECT_NEAR(C::RainRate(1, static_cast<TUnitsRainRate>(9), urrMmPerHour), 25.4f, 0.00001f);
    // One entry per call, although the target unit is a valid one in both.
    EXPECT_EQ(log.Count(TDiagnosticLevel::Bug, "unhandled units of measure"), 2);
}

} // namespace
