/*
 * Checks how TWDisplayUtils turns numbers and weather readings into display text. The FormatNumber
 * tests cover the pattern formatter alone. The DisplayTest fixture adds what the reading functions
 * depend on: labels loaded into the shared TValueServer and a log capture. Readings go in as °F,
 * mph, inHg, inches or feet and are converted to the requested unit; one outside its range becomes
 * the empty-value text. Labels and the empty-value text are global state, so the fixture sets them
 * up and resets them around each test.
 */
#include "uValueServer.h"
#include "uWDisplayUtils.h"

#include "VirtualTime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

namespace {

using D = TWDisplayUtils;
namespace fs = std::filesystem;

TEST(FormatNumber, PatternsTable) {
    // In a pattern, 0 is a place that is written in any case and # one that appears only when
    // needed: with "0.00#", 0.1 gives "0.10" and 0.1235 gives "0.124". Places before the point
    // never cut the number, as 1234567.891 under "0.##" shows, and 3e9 proves that the whole part
    // may exceed 32 bits.
    struct Case {
        const char* pattern;
        double value;
        const char* text;
    } cases[] = {
        {"0.#", 72.46, "72.5"},
        {"0.#", 72.04, "72"},
        {"0.#", -0.04, "0"},      // no "-0"
        {"0.#", -12.35, "-12.4"}, // halves away from zero, below zero too
        {"0.#", 999.96, "1000"},  // carry through every digit
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0.00", 0.125, "0.13"},
        {"0.00", 9.995, "10.00"}, // the decimal text counts, not the nearest binary value
        {"0.00#", 0.1, "0.10"},
        {"0.00#", 0.1235, "0.124"},
        {"0.000", 0.04, "0.040"},
        {"0.0000####", 1.5, "1.5000"},
        {"0.0000####", 1.123456789, "1.12345679"},
        {"0.##", 1234567.891, "1234567.89"},
        {"0.##", 3e9, "3000000000"},
        {"#.##", 0.5, ".5"},
        {"00.0", 5.25, "05.3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(D::FormatFloat(c.pattern, c.value, D::PointFormat()), c.text)
            << c.pattern << " " << c.value;
}

TEST(FormatNumber, SinglesRoundFromTheirDecimalForm) {
    // 72.45f is 72.4499969... in binary; as a reading it is the half 72.45.
    EXPECT_EQ(D::FormatSingle("0.#", 72.45f, D::PointFormat()), "72.5");
    EXPECT_EQ(D::FormatSingle("0.#", -72.45f, D::PointFormat()), "-72.5");
    // Widened to double, the same reading keeps its binary tail of 72.4499969 and rounds down.
    // That is why float readings must go through FormatSingle.
    EXPECT_EQ(D::FormatFloat("0.#", static_cast<double>(72.45f), D::PointFormat()), "72.4");
}

TEST(FormatNumber, SeparatorComesFromTheSettings) {
    // Settings passed as an argument apply to that one call and leave the global ones alone.
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(D::FormatFloat("0.00", 3.14159, comma), "3,14");
    // A copy, since FormatSettings() hands out the global object itself. Without the restore at
    // the end, later tests that rely on the default settings would see a comma.
    const TFormatSettings saved = FormatSettings();
    FormatSettings().DecimalSeparator = ',';
    EXPECT_EQ(D::FormatFloat("0.0", 2.25), "2,3");                   // the regional default
    EXPECT_EQ(D::FormatFloat("0.0", 2.25, D::PointFormat()), "2.3"); // files: always a point
    FormatSettings() = saved;
}

// GoogleTest builds a new fixture object for each TEST_F, so the constructor and destructor run
// around every single test. The log member exists before the constructor body runs.
class DisplayTest : public ::testing::Test {
protected:
    DisplayTest() {
        // The value server outlives the fixture, so whatever an earlier test loaded has to go
        // first.
        TValueServer::Instance().ResetForTests();
        TValueServer::Instance().Language = 1;
        TValueServer::Instance().Load(
            (fs::path(BREVIO_FIXTURES) / ".." / ".." / "data" / "English.ini").string());
    }
    ~DisplayTest() override {
        TValueServer::Instance().ResetForTests();
        // EmptyValueTextIsTheSetting changes this global text; the other tests expect "--".
        D::SetEmptyValueString("--");
        // With an error code, remove_all reports a failed cleanup there instead of throwing out of
        // a destructor.
        std::error_code ec;
        if (!mDir.empty())
            fs::remove_all(mDir, ec);
    }
    // Loads a label file with only the given text.
    void LoadLabels(const std::string& text) {
        // The process id keeps test programs that run at the same time out of each other's
        // directory. Setting mDir is also what tells the destructor that there is something to
        // remove.
        mDir = fs::temp_directory_path() / ("brevio_display_" + std::to_string(::getpid()));
        fs::create_directories(mDir);
        const std::string file = (mDir / "labels.ini").string();
        // The unnamed stream closes at the end of this statement, so the text is fully on disk
        // before Load opens the file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        // This replaces the shipped labels and does not add to them: units known from English.ini
        // are missing afterwards.
        TValueServer::Instance().Load(file);
    }
    // Lets the icon rows take the sky names from the loaded labels instead of repeating their
    // wording.
    const TValueServer& vs() { return TValueServer::Instance(); }
    fs::path mDir;
    TLogCapture log;
};

// Every operation, its units, its range bounds and its formats, with the shipped labels.
TEST_F(DisplayTest, EveryOperationTable) {
    // Explicit point settings keep the expected decimals independent of the global separator.
    const TFormatSettings& p = D::PointFormat();
    // The range applies to the reading as passed in, before conversion, and its bounds are valid
    // values: -90 and 150 °F print, 150.1 does not. Barometer offsets such as 0.04 lie far outside
    // the normal range and print only when the check is switched off by the third argument.
    // Battery codes are bit masks counted from the lowest bit: 0x05 has bits 0 and 2 set and names
    // stations 1 and 3, while 0x81 names repeaters A and H. Icon codes are masks too: 19 is 16 + 2
    // + 1, snow, cloud and rain together.
    struct Case {
        const char* name;
        std::function<std::string()> text;
        std::string expected;
    } cases[] = {
        {"temp F", [&] { return D::TempStr(72.46f, utFahrenheit, true, p); }, "72.5 °F"},
        {"temp C", [&] { return D::TempStr(72.46f, utCelsius, true, p); }, "22.5 °C"},
        {"temp no data", [&] { return D::TempStr(65535, utFahrenheit, true, p); }, "--"},
        {"temp low bound", [&] { return D::TempStr(-90, utFahrenheit, false, p); }, "-90"},
        {"temp high bound", [&] { return D::TempStr(150, utFahrenheit, false, p); }, "150"},
        {"temp above", [&] { return D::TempStr(150.1f, utFahrenheit, false, p); }, "--"},
        {"humidity above", [] { return D::HumidityStr(101, true); }, "--"},
        {"humidity", [] { return D::HumidityStr(45, true); }, "45 %"},
        {"humidity bare", [] { return D::HumidityStr(0, false); }, "0"},
        {"wind km/h", [&] { return D::WindStr(10, uwKmh, true, p); }, "16.1 km/h"},
        {"wind kts", [&] { return D::WindStr(10, uwKnots, true, p); }, "8.7 kts"},
        {"wind no data", [&] { return D::WindStr(255, uwMph, true, p); }, "--"},
        {"dir degrees", [] { return D::WindDirStr(270, udDegrees, true); }, "270 °"},
        {"dir compass 359", [] { return D::WindDirStr(359, udCompass, true); }, "N"},
        {"dir compass 360", [] { return D::WindDirStr(360, udCompass, false); }, "N"},
        {"dir compass 90", [] { return D::WindDirStr(90, udCompass, true); }, "E"},
        {"dir out of range", [] { return D::WindDirStr(361, udDegrees, true); }, "--"},
        {"dir no data", [] { return D::WindDirStr(32767, udCompass, true); }, "--"},
        {"bar inHg", [&] { return D::BarometerStr(29.921f, ubInHg, true, false, p); }, "29.921"},
        {"bar hPa", [&] { return D::BarometerStr(29.921f, ubHectoPascal, true, false, p); }, "1013.24"},
        {"bar mb units", [&] { return D::BarometerStr(29.921f, ubMillibar, true, true, p); }, "1013.24 mb"},
        {"bar mmHg units", [&] { return D::BarometerStr(29.921f, ubMmHg, true, true, p); }, "759.99 mm"},
        {"bar offset unchecked", [&] { return D::BarometerStr(0.04f, ubInHg, false, false, p); }, "0.040"},
        {"bar offset checked", [&] { return D::BarometerStr(0.04f, ubInHg, true, false, p); }, "--"},
        {"bar negative offset", [&] { return D::BarometerStr(-0.0625f, ubInHg, false, true, p); },
         "-0.063 in"},
        {"rain in", [&] { return D::RainStr(0.1f, urInches, true, p); }, "0.10 in"},
        {"rain in 3 decimals", [&] { return D::RainStr(0.1235f, urInches, false, p); }, "0.124"},
        {"rain mm", [&] { return D::RainStr(0.1f, urMillimeters, true, p); }, "2.54 mm"},
        {"rain above", [&] { return D::RainStr(200.5f, urInches, true, p); }, "--"},
        {"rate in/h", [&] { return D::RainRateStr(0.5f, urrInchPerHour, true, p); }, "0.50 in/h"},
        {"rate in/min", [&] { return D::RainRateStr(0.5f, urrInchPerMinute, true, p); }, "0.0083 in/m"},
        {"rate mm/h", [&] { return D::RainRateStr(0.5f, urrMmPerHour, true, p); }, "12.700 mm/h"},
        {"rate mm/min", [&] { return D::RainRateStr(0.5f, urrMmPerMinute, false, p); }, "0.2117"},
        {"rate negative", [&] { return D::RainRateStr(-0.01f, urrInchPerHour, false, p); }, "--"},
        {"uv", [&] { return D::UvStr(5.25f, true, p); }, "5.3 index"},
        {"uv no data", [&] { return D::UvStr(255, true, p); }, "--"},
        {"solar", [] { return D::SolarStr(1234, true); }, "1234 W/m²"},
        {"solar above", [] { return D::SolarStr(1801, true); }, "--"},
        {"soil", [&] { return D::SoilMoistureStr(20, true, p); }, "20 cb"},
        {"soil no data", [&] { return D::SoilMoistureStr(255, true, p); }, "--"},
        {"leaf percent", [] { return D::LeafWetnessStr(7, ulwPercent, true); }, "46 %"},
        {"leaf index", [] { return D::LeafWetnessStr(7, ulwIndex, true); }, "7"},
        {"leaf top of range", [] { return D::LeafWetnessStr(15, ulwPercent, false); }, "100"},
        {"leaf above the scale", [] { return D::LeafWetnessStr(16, ulwPercent, false); }, "--"},
        {"leaf no data", [] { return D::LeafWetnessStr(255, ulwIndex, false); }, "--"},
        {"distance ft", [&] { return D::DistanceStr(2545, udsFeet, true, p); }, "2545 ft"},
        {"distance m", [&] { return D::DistanceStr(2545, udsMeters, true, p); }, "775.72 m"},
        {"distance below sea", [&] { return D::DistanceStr(-30.5f, udsFeet, false, p); }, "-30.5"},
        {"volts", [&] { return D::VoltsStr(4.5f, true, p); }, "4.50 V"},
        {"volts no data", [&] { return D::VoltsStr(255, true, p); }, "--"},
        {"trend", [] { return D::BarTrendStr(-20); }, "Falling slowly"},
        {"trend revision A", [] { return D::BarTrendStr(80); }, "Not reported by this console"},
        {"trend unknown code", [] { return D::BarTrendStr(40); }, "Lack of data"},
        {"trend no data", [] { return D::BarTrendStr(127); }, "--"},
        {"trend below", [] { return D::BarTrendStr(-61); }, "--"},
        {"rule", [] { return D::ForecastRuleStr(0); }, "Mostly clear and cooler."},
        {"rule above", [] { return D::ForecastRuleStr(198); }, "--"},
        {"icon sun", [] { return D::ForecastIconStr(8); }, vs().Sky[4] + ". "},
        {"icon cloud rain", [] { return D::ForecastIconStr(3); }, vs().Sky[1] + ". Rain within 12 hours."},
        {"icon snow", [] { return D::ForecastIconStr(22); }, vs().Sky[3] + ". Snow within 12 hours."},
        {"icon rain or snow", [] { return D::ForecastIconStr(19); },
         vs().Sky[1] + ". Rain or Snow within 12 hours."},
        {"icon above", [] { return D::ForecastIconStr(40); }, "--"},
        {"battery ok", [] { return D::BatteryStr(0); }, "OK"},
        {"battery 1,3", [] { return D::BatteryStr(0x05); }, "Station 1,3 low"},
        {"battery all", [] { return D::BatteryStr(0xFF); }, "Station 1,2,3,4,5,6,7,8 low"},
        {"repeater ok", [] { return D::RepeaterBatteryStr(0); }, "OK"},
        {"repeater A,H", [] { return D::RepeaterBatteryStr(0x81); }, "Repeater A,H low"},
        {"repeater no leaf sensor 4", [] { return D::RepeaterBatteryStr(0xFF); }, "--"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text(), c.expected) << c.name;
    // An absent or out-of-range reading is normal and must stay silent. The capture was already
    // there during the fixture's Load, so this covers the shipped label file as well.
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

TEST_F(DisplayTest, DatesAndTimesFollowTheSettings) {
    TFormatSettings de;
    de.DateSeparator = '.';
    de.ShortDateFormat = "dd/mm/yyyy";
    de.ShortTimeFormat = "hh:nn";
    de.LongTimeFormat = "hh:nn:ss";
    const TDateTime day = EncodeDate(2024, 3, 5);
    // The slash in the pattern stands for the date separator, hence the points in the result.
    EXPECT_EQ(D::DateStr(day, de), "05.03.2024");
    EXPECT_EQ(D::DateStr(0, de), "--"); // no storm
    // The date has an upper bound too, and the first day of 2051 lies beyond it.
    EXPECT_EQ(D::DateStr(EncodeDate(2051, 1, 1), de), "--");
    // Times are fractions of a day: 0.75 * 24 is 18 hours.
    EXPECT_EQ(D::TimeStr(0.75, de), "18:00");
    EXPECT_EQ(D::TimeStr(10.8, de), "--"); // an absent sunrise decodes far outside a day
    EXPECT_EQ(D::TimeStr(-1, de), "--");
    // Unlike TimeStr, which refuses 10.8, LongTimeStr accepts a full date and time and shows only
    // the time part: noon plus 61 seconds.
    EXPECT_EQ(D::LongTimeStr(day + 0.5 + 61.0 / 86400, de), "12:01:01");
}

TEST_F(DisplayTest, EmptyValueTextIsTheSetting) {
    D::SetEmptyValueString("n/a");
    // No settings are passed here, so the calls with default settings are covered as well.
    EXPECT_EQ(D::TempStr(65535, utFahrenheit, true), "n/a");
    EXPECT_EQ(D::ForecastIconStr(255), "n/a");
    EXPECT_EQ(D::DateStr(0), "n/a");
}

TEST_F(DisplayTest, UnitsTextUsesTheLowSevenBitsAndLogsMissingEntries) {
    // 0x81 without its top bit is 1, the code for Celsius.
    EXPECT_EQ(D::UnitsText(static_cast<TUnitsTemp>(0x81)), "°C");
    EXPECT_EQ(D::UnitsText(udCompass), "");
    EXPECT_EQ(D::UnitsText(static_cast<TUnitsWindDir>(7)), "??");
    EXPECT_EQ(D::UnitsText(ulwIndex), "");
    EXPECT_TRUE(log.Messages.empty());

    // Each number lies just outside or further beyond the units with a label, and the message must
    // name the enum type and the number.
    const struct {
        std::function<std::string()> text;
        const char* message;
    } missing[] = {
        {[] { return D::UnitsText(static_cast<TUnitsTemp>(5)); },
         "TWDisplayUtils.UnitsText(units: TUnitsTemp): Unknown unit = 5"},
        {[] { return D::UnitsText(static_cast<TUnitsWind>(5)); },
         "TWDisplayUtils.UnitsText(units: TUnitsWind): Unknown unit = 5"},
        {[] { return D::UnitsText(static_cast<TUnitsBarometer>(4)); },
         "TWDisplayUtils.UnitsText(units: TUnitsBarometer): Unknown unit = 4"},
        {[] { return D::UnitsText(static_cast<TUnitsRain>(2)); },
         "TWDisplayUtils.UnitsText(units: TUnitsRain): Unknown unit = 2"},
        {[] { return D::UnitsText(static_cast<TUnitsRainRate>(4)); },
         "TWDisplayUtils.UnitsText(units: TUnitsRainRate): Unknown unit = 4"},
        {[] { return D::UnitsText(static_cast<TUnitsDistance>(2)); },
         "TWDisplayUtils.UnitsText(units: TUnitsDistance): Unknown unit = 2"},
    };
    for (const auto& m : missing) {
        // All rows share the fixture's capture, so it is emptied to count the entries of one call
        // only.
        log.Messages.clear();
        EXPECT_EQ(m.text(), "");
        // Stops the test when nothing was logged, before Messages[0] is read.
        ASSERT_EQ(log.Messages.size(), 1u) << m.message;
        EXPECT_EQ(log.Messages[0].Level, TDiagnosticLevel::Error);
        EXPECT_EQ(log.Messages[0].Text, m.message);
    }
}

TEST_F(DisplayTest, MissingLabelsGiveBareNumbersAndOneErrorEach) {
    // Only the precipitation words are given; units, compass points and sky names are all absent.
    LoadLabels("[ForecastIcon]\nRain=Rain\n12Hours=soon\n");
    // Drops whatever loading the sparse file logged, so the counts below belong to the three calls
    // that follow.
    log.Messages.clear();
    // Without a unit label the separating blank disappears too, and the reading itself is kept.
    EXPECT_EQ(D::TempStr(72.46f, utFahrenheit, true, D::PointFormat()), "72.5");
    // 90 / 22.5 is point 4, which has no name here. The result is empty and not "--", because the
    // reading is valid and only its label is missing.
    EXPECT_EQ(D::WindDirStr(90, udCompass, true), "");
    // 9 is 8 + 1: the sun bit looks for sky 4, which fails, and the rain bit still gives its
    // sentence.
    EXPECT_EQ(D::ForecastIconStr(9), "Rain soon."); // no sky list: the precipitation alone
    EXPECT_EQ(
        log.Count(TDiagnosticLevel::Error, "TWDisplayUtils.UnitsText(units: TUnitsTemp): Unknown unit = 0"),
        1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "TWDisplayUtils.WindDirStr: Unknown cardinal value = 4"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "TWDisplayUtils.ForecastIconStr: Unknown sky = 4"), 1);
    // The total rules out further entries, such as a second report of the same missing label.
    EXPECT_EQ(log.Messages.size(), 3u) << log.Dump();
}

TEST_F(DisplayTest, UnhandledUnitsFormatTheUnconvertedReading) {
    // The conversion hands 72.46 back unchanged, so only the rounding to one decimal shows.
    EXPECT_EQ(D::TempStr(72.46f, static_cast<TUnitsTemp>(9), false, D::PointFormat()), "72.5");
    EXPECT_EQ(D::WindDirStr(270, static_cast<TUnitsWindDir>(9), true), "270 ??");
    // One entry from the conversion behind each of the two calls. Only the Bug level is counted.
    EXPECT_EQ(log.Count(TDiagnosticLevel::Bug, "unhandled units of measure"), 2) << log.Dump();
}

} // namespace
