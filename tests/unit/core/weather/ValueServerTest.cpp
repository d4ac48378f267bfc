#include "uProcessRunner.h"
#include "uValueServer.h"

#include "VirtualTime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

TEST(CommaText, Table) {
    struct Case {
        std::string text;
        Strings entries;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a,b,c", {"a", "b", "c"}},
        {"°F,°C", {"°F", "°C"}},           // bytes above 127 are ordinary characters
        {"\"in Hg\",mm", {"in Hg", "mm"}}, // a quoted blank stays in one entry
        {"in Hg,mm", {"in", "Hg", "mm"}},  // an unquoted blank separates
        {"a , b", {"a", "b"}},             // blanks around a comma are no entries
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}}, // doubled quotes inside quotes
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"\",x", {"", "x"}},
        {"\"open", {"open"}}, // unterminated quote runs to the end
        {"\"ab\"cd", {"ab", "cd"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TValueServer::ParseCommaText(c.text), c.entries) << c.text;
}

class ValueServerTest : public ::testing::Test {
protected:
    ValueServerTest() {
        mDir = fs::temp_directory_path() / ("brevio_labels_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(mDir);
        mFile = (mDir / "English.ini").string();
        vs().ResetForTests();
    }
    ~ValueServerTest() override {
        vs().ResetForTests();
        std::error_code ec;
        fs::remove_all(mDir, ec);
    }
    static TValueServer& vs() { return TValueServer::Instance(); }
    void Write(const std::string& text) {
        std::ofstream f(mFile, std::ios::binary | std::ios::trunc);
        f << text;
    }
    // Language 1 and the test's file.
    void LoadEnglish() {
        vs().Language = 1;
        vs().Load(mFile);
    }

    fs::path mDir;
    std::string mFile;
    TLogCapture log;
};

const char* const kSmallFile = "[UnitLabels]\n"
                               "TempLabels=°F,°C\n"
                               "WindLabels=mph, fps ,km/h,m/s,kts\n"
                               "BarometerLabels=\"in Hg\",mb,hPa,mm\n"
                               "WindDirLabel=°\n"
                               "SolarLabel=W/m²\n"
                               "CardinalLabels=N,NNE,NE,ENE,E,ESE,SE,SSE,S,SSW,SW,WSW,W,WNW,NW,NNW\n"
                               "[Battery]\nStation=Station\nOk=OK\nLow=low\n"
                               "[ForecastIcon]\nSky=a,b,c\n12Hours=within 12 hours\n"
                               "[BarometerTrends]\n-20=Falling slowly\n20=Rising slowly\n"
                               "[ForecastRules]\n5=Five.\n6=\n200=Fallback.\n";

TEST_F(ValueServerTest, ReadValuesFillsListsAndTexts) {
    Write(kSmallFile);
    LoadEnglish();
    EXPECT_EQ(vs().TempLabels, (Strings{"°F", "°C"}));
    EXPECT_EQ(vs().WindLabels, (Strings{"mph", "fps", "km/h", "m/s", "kts"}));
    EXPECT_EQ(vs().BarometerLabels, (Strings{"in Hg", "mb", "hPa", "mm"}));
    EXPECT_EQ(vs().CardinalLabels.size(), 16u);
    EXPECT_EQ(vs().WindDirLabel, "°");
    EXPECT_EQ(vs().SolarLabel, "W/m²");
    EXPECT_EQ(vs().OkLabel, "OK");
    EXPECT_EQ(vs().Sky, (Strings{"a", "b", "c"}));
    EXPECT_EQ(vs().TwelveHoursLabel, "within 12 hours");
    // Missing keys give empty lists and texts.
    EXPECT_TRUE(vs().RainLabels.empty());
    EXPECT_TRUE(vs().RepeaterLabel.empty());
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();

    // A reload replaces the lists rather than adding to them.
    Write("[UnitLabels]\nTempLabels=F\n");
    vs().ReadValues();
    EXPECT_EQ(vs().TempLabels, (Strings{"F"}));
    EXPECT_TRUE(vs().CardinalLabels.empty());
}

TEST_F(ValueServerTest, ALabelFileSavedWithAByteOrderMarkReadsLikeOneWithout) {
    // Windows editors start a UTF-8 file with a byte-order mark, right before the
    // first section header.
    Write(std::string("\xEF\xBB\xBF") + kSmallFile);
    LoadEnglish();
    EXPECT_EQ(vs().TempLabels, (Strings{"°F", "°C"}));
    EXPECT_EQ(vs().CardinalLabels.size(), 16u);
    EXPECT_EQ(vs().BarTrendText(-20), "Falling slowly");
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

TEST_F(ValueServerTest, BarTrendLookupCachesOneEntry) {
    Write(kSmallFile);
    LoadEnglish();
    EXPECT_EQ(vs().BarTrendText(-20), "Falling slowly");
    EXPECT_EQ(vs().BarTrendText(60), "Lack of data"); // no key

    // The file changes; the cached code is not read again, a new code is.
    Write("[BarometerTrends]\n60=Rising rapidly\n20=Up\n");
    EXPECT_EQ(vs().BarTrendText(60), "Lack of data");
    EXPECT_EQ(vs().BarTrendText(20), "Up");
    EXPECT_EQ(vs().BarTrendText(60), "Rising rapidly");
}

TEST_F(ValueServerTest, ForecastRuleFallsBackToKey200) {
    Write(kSmallFile);
    LoadEnglish();
    EXPECT_EQ(vs().ForecastRuleText(5), "Five.");
    EXPECT_EQ(vs().ForecastRuleText(6), "Fallback.");   // empty value
    EXPECT_EQ(vs().ForecastRuleText(7), "Fallback.");   // no key
    EXPECT_EQ(vs().ForecastRuleText(255), "Fallback."); // 255 is an ordinary number, not "cache empty"
    Write("[ForecastRules]\n5=Five.\n");
    EXPECT_EQ(vs().ForecastRuleText(7), ""); // key 200 missing as well
    EXPECT_EQ(vs().ForecastRuleText(5), "Five.");
}

TEST_F(ValueServerTest, SetLanguageEmptiesBothCaches) {
    Write(kSmallFile);
    LoadEnglish();
    EXPECT_EQ(vs().BarTrendText(20), "Rising slowly");
    EXPECT_EQ(vs().ForecastRuleText(5), "Five.");
    Write("[BarometerTrends]\n20=Up\n[ForecastRules]\n5=V.\n");
    vs().SetLanguage(1);
    EXPECT_EQ(vs().BarTrendText(20), "Up");
    EXPECT_EQ(vs().ForecastRuleText(5), "V.");
}

TEST_F(ValueServerTest, UnknownLanguageLogsOnEveryUseAndReadsEnglish) {
    Write(kSmallFile);
    vs().Load(mFile);
    vs().SetLanguage(2);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "TValueServer.ReadValues: unknown language"),
              2); // two loads
    EXPECT_EQ(vs().TempLabels, (Strings{"°F", "°C"}));
    EXPECT_EQ(vs().BarTrendText(-20), "Falling slowly");
    EXPECT_EQ(vs().ForecastRuleText(5), "Five.");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "TValueServer.ReadValues: unknown language"), 4);
    vs().BarTrendText(-20); // cached: no file, no message
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "TValueServer.ReadValues: unknown language"), 4);
    EXPECT_EQ(vs().LanguageFileName(), "English.ini");
}

TEST_F(ValueServerTest, MissingFileGivesEmptyTextsAndOneWarning) {
    vs().Language = 1;
    vs().Load((mDir / "nowhere.ini").string());
    EXPECT_TRUE(vs().TempLabels.empty());
    EXPECT_TRUE(vs().Sky.empty());
    EXPECT_EQ(vs().BarTrendText(0), "Lack of data");
    EXPECT_EQ(vs().ForecastRuleText(3), "");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "nowhere.ini"), 1) << log.Dump();
}

TEST_F(ValueServerTest, WithoutAPathTheProgramFolderCopyIsReadAndVersionTextsAreKnown) {
    Write(kSmallFile);
    const std::string saved = TProcesses::ProgramFileName();
    TProcesses::SetProgramFileName((mDir / "brevio").string());
    vs().ResetForTests(); // creation takes the folder and the version texts
    EXPECT_EQ(vs().Language, 0);
    EXPECT_EQ(vs().ProgramFolder, (mDir / "").string());
    EXPECT_EQ(vs().ProductName, "Brevio");
    EXPECT_FALSE(vs().FileVersion.empty());
    vs().SetLanguage(1);
    EXPECT_EQ(vs().LabelFilePath(), mFile);
    EXPECT_EQ(vs().TempLabels, (Strings{"°F", "°C"}));
    TProcesses::SetProgramFileName(saved);
}

// The label file that ships with the program fills every key the program reads.
TEST_F(ValueServerTest, ShippedLabelFileIsComplete) {
    const std::string shipped = (fs::path(BREVIO_FIXTURES) / ".." / ".." / "data" / "English.ini").string();
    ASSERT_TRUE(fs::exists(shipped)) << shipped;
    vs().Language = 1;
    vs().Load(shipped);
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();

    EXPECT_EQ(vs().TempLabels, (Strings{"°F", "°C"}));
    EXPECT_EQ(vs().WindLabels, (Strings{"mph", "fps", "km/h", "m/s", "kts"}));
    EXPECT_EQ(vs().BarometerLabels, (Strings{"in", "mb", "hPa", "mm"}));
    EXPECT_EQ(vs().RainLabels, (Strings{"in", "mm"}));
    EXPECT_EQ(vs().RainRateLabels, (Strings{"in/h", "in/m", "mm/h", "mm/m"}));
    EXPECT_EQ(vs().DistanceLabels, (Strings{"ft", "m"}));
    EXPECT_EQ(vs().CardinalLabels, (Strings{"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW",
                                            "SW", "WSW", "W", "WNW", "NW", "NNW"}));
    EXPECT_EQ(vs().Sky.size(), 8u);
    for (const auto& s : vs().Sky)
        EXPECT_FALSE(s.empty());
    for (const std::string* t :
         {&vs().WindDirLabel, &vs().UvUnitsLabel, &vs().UvDoseLabel, &vs().SolarLabel, &vs().VoltsLabel,
          &vs().StationLabel, &vs().RepeaterLabel, &vs().BatteriesLabel, &vs().OkLabel, &vs().LowLabel,
          &vs().RainLabel, &vs().SnowLabel, &vs().TwelveHoursLabel})
        EXPECT_FALSE(t->empty());

    for (int code : {-60, -20, 0, 20, 60, 80})
        EXPECT_NE(vs().BarTrendText(code), "Lack of data") << code;
    EXPECT_EQ(vs().BarTrendText(40), "Lack of data");

    const std::string fallback = vs().ForecastRuleText(250);
    EXPECT_FALSE(fallback.empty());
    for (int rule = 0; rule <= 197; ++rule) {
        const std::string text = vs().ForecastRuleText(rule);
        EXPECT_NE(text, fallback) << rule;
        EXPECT_EQ(text.find("likley"), std::string::npos) << rule;
        EXPECT_EQ(text.find(" o the"), std::string::npos) << rule;
    }
    EXPECT_EQ(vs().ForecastRuleText(0), "Mostly clear and cooler.");
    EXPECT_EQ(vs().ForecastRuleText(193), "FORECAST REQUIRES 3 HOURS OF RECENT DATA");
}

} // namespace
