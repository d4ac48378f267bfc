// WeatherLink month files: names, the midnight rule, searching a day for a
// time, decoding weather records, damaged and truncated files, and the real
// month file of a real station.
#include "TestDoubles.h"
#include "VirtualTime.h"
#include "WlkFixtureWriter.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class WlkFileTest : public VirtualTimeTest {
protected:
    WlkFileTest() {
        static int serial = 0;
        dir = fs::temp_directory_path() /
              ("brevio_wlk_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::create_directories(dir);
    }
    ~WlkFileTest() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Folder() const { return dir.string(); }
    std::string PathOf(int year, int month) const { return TWlkFile::GetFilename(year, month, Folder()); }

    // Day 1: a type 2 and a type 3 record, 12:00, 12:10, 12:20 and the record
    // stamped 1440 (midnight, filed under day 1). Day 2: no records.
    // Day 3: 00:05 and 00:10.
    void WriteSample() {
        TWlkFixtureWriter w;
        w.AddDay(1, {TWlkRecordBuilder(0, 2), TWlkRecordBuilder(0, 3), TWlkRecordBuilder(720),
                     TWlkRecordBuilder(730), TWlkRecordBuilder(740), TWlkRecordBuilder(1440)});
        w.AddDay(3, {TWlkRecordBuilder(5), TWlkRecordBuilder(10)});
        w.Save(PathOf(2016, 5));
    }

    fs::path dir;
};

TEST_F(WlkFileTest, FileNames) {
    struct Case {
        const char* folder;
        const char* expected;
    } cases[] = {
        {"C:\\Data", "C:\\Data\\2006-03.wlk"},
        {"C:\\Data\\", "C:\\Data\\2006-03.wlk"},
        {"", "2006-03.wlk"},
        {"/home/wx/WeatherLink", "/home/wx/WeatherLink/2006-03.wlk"},
        {"/home/wx/", "/home/wx/2006-03.wlk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TWlkFile::GetFilename(2006, 3, c.folder), c.expected);
    EXPECT_TRUE(log.Messages.empty());
    TWlkFile::GetFilename(2006, 13, "");
    EXPECT_TRUE(log.Has("TWlkFile.GetFilename: PreCondition 4 failed")) << log.Dump();
}

TEST_F(WlkFileTest, MidnightBelongsToTheDayBefore) {
    struct Case {
        uint16_t y, m, d, h, min;
        uint16_t ey, em, ed, eh, emin;
    } cases[] = {
        {2004, 3, 1, 0, 0, 2004, 2, 29, 24, 0},   {2005, 3, 1, 0, 0, 2005, 2, 28, 24, 0},
        {2000, 3, 1, 0, 0, 2000, 2, 29, 24, 0},   {2100, 3, 1, 0, 0, 2100, 2, 28, 24, 0},
        {2005, 1, 1, 0, 0, 2004, 12, 31, 24, 0},  {2005, 5, 15, 0, 0, 2005, 5, 14, 24, 0},
        {2005, 5, 1, 0, 0, 2005, 4, 30, 24, 0},   {2005, 5, 15, 0, 1, 2005, 5, 15, 0, 1},
        {2005, 5, 15, 24, 0, 2005, 5, 15, 24, 0},
    };
    for (const auto& c : cases) {
        uint16_t y = c.y, m = c.m, d = c.d, h = c.h, min = c.min;
        TWlkFile::FixupTime(y, m, d, h, min);
        EXPECT_EQ(y, c.ey) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(m, c.em) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(d, c.ed) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(h, c.eh);
        EXPECT_EQ(min, c.emin);
    }
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

TEST_F(WlkFileTest, SearchesADayForATime) {
    WriteSample();
    struct Case {
        const char* what;
        int day, hour, minute;
        bool exact;
        bool found;
        int packed;     // of the record found
        int nextPacked; // of the record read after it, 0: none
    } cases[] = {
        {"exact hit", 1, 12, 10, true, true, 730, 740},
        {"between records, not exact: the next one", 1, 12, 5, false, true, 730, 740},
        {"between records, exact: none", 1, 12, 5, true, false, 0, 0},
        {"before the first record", 1, 0, 1, false, true, 720, 730},
        {"after the last ordinary record: the midnight one", 1, 12, 30, false, true, 1440, 5},
        {"midnight of day 2 is 1440 of day 1", 2, 0, 0, true, true, 1440, 5},
        {"a day without records", 2, 12, 0, false, false, 0, 0},
        {"all records of the day lie earlier", 3, 12, 0, false, false, 0, 0},
        {"midnight of day 1 is day 0: none", 1, 0, 0, false, false, 0, 0},
        {"a day past the index's days", 9, 1, 0, false, false, 0, 0},
    };
    TWlkFile f;
    ASSERT_TRUE(f.Open(2016, 5, Folder()));
    EXPECT_EQ(f.Year, 2016);
    EXPECT_EQ(f.Month, 5);
    for (const auto& c : cases) {
        TWlkWeatherRecord rec;
        EXPECT_EQ(f.GetWeatherData(c.day, c.hour, c.minute, &rec, c.exact), c.found) << c.what;
        if (!c.found)
            continue;
        EXPECT_EQ(rec.PackedTime(), c.packed) << c.what;
        TWlkWeatherRecord next;
        ASSERT_TRUE(f.ReadNextData(&next)) << c.what;
        EXPECT_EQ(next.PackedTime(), c.nextPacked) << c.what;
    }
    // The message names the time asked for and the stamp of the record found.
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Found archive data for 2016/5/1 12:10 (730)"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Found archive data for 2016/5/1 12:05 (730)"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Found archive data for 2016/5/1 12:30 (1440)"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Found archive data for 2016/5/1 24:00 (1440)"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Found archive data for 2016/5/1 0:01 (720)"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Bug, ""), 0);
}

TEST_F(WlkFileTest, UnknownRecordTypesAreReportedAndSkipped) {
    TWlkFixtureWriter w;
    w.AddDay(4, {TWlkRecordBuilder(0, 7), TWlkRecordBuilder(600)});
    w.Save(PathOf(2016, 6));
    TWlkFile f;
    ASSERT_TRUE(f.Open(2016, 6, Folder()));
    TWlkWeatherRecord rec;
    EXPECT_TRUE(f.GetWeatherData(4, 9, 0, &rec, false));
    EXPECT_EQ(rec.PackedTime(), 600);
    EXPECT_EQ(
        log.Count(TDiagnosticLevel::Bug, "TWlkFile.GetWeatherData: Unknown VantagePro archive data type"), 1)
        << log.Dump();
}

TEST_F(WlkFileTest, MissingTruncatedAndDamagedFilesAreSurvived) {
    TWlkFile f;
    // Missing: false, the name kept for the caller's message.
    EXPECT_FALSE(f.Open(2016, 7, Folder()));
    EXPECT_EQ(f.FileName, PathOf(2016, 7));
    EXPECT_FALSE(f.IsOpen());

    // Too short for its day index: false, closed, and said so.
    TWlkFixtureWriter w;
    w.AddDay(1, {TWlkRecordBuilder(5), TWlkRecordBuilder(10), TWlkRecordBuilder(15)});
    w.Save(PathOf(2016, 8), 100);
    EXPECT_FALSE(f.Open(2016, 8, Folder()));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(f.FileName.empty());
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "is too short to hold a day index (100 bytes)"), 1)
        << log.Dump();

    // Cut inside the second record: the first is read, then the cut is reported.
    w.Save(PathOf(2016, 9), 212 + 88 + 40);
    ASSERT_TRUE(f.Open(2016, 9, Folder()));
    TWlkWeatherRecord rec;
    EXPECT_TRUE(f.GetWeatherData(1, 0, 5, &rec, true));
    EXPECT_FALSE(f.ReadNextData(&rec));
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "ends inside a record (truncated file)"), 1) << log.Dump();
    EXPECT_FALSE(f.GetWeatherData(1, 0, 15, &rec, false));
    // The day's index entry points past the end of the file: refused before reading.
    w.SetIndex(2, 50, 1000);
    w.SetIndex(3, 5, -4);
    w.Save(PathOf(2016, 10));
    ASSERT_TRUE(f.Open(2016, 10, Folder()));
    EXPECT_FALSE(f.SeekDay(2));
    EXPECT_FALSE(f.SeekDay(3));
    EXPECT_FALSE(f.GetWeatherData(2, 1, 0, &rec, false));
    EXPECT_EQ(
        log.Count(TDiagnosticLevel::Warning, "the index of day 2 points outside the file (record 1000)"), 2)
        << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "the index of day 3 points outside the file (record -4)"),
              1);
    // More records claimed than the file holds: the search ends at the end of the file.
    w.SetIndex(1, 30000, 0);
    w.Save(PathOf(2016, 11));
    ASSERT_TRUE(f.Open(2016, 11, Folder()));
    EXPECT_FALSE(f.GetWeatherData(1, 23, 0, &rec, false));
    // Closed: every operation reports its precondition and does nothing.
    f.Close();
    EXPECT_FALSE(f.SeekDay(1));
    EXPECT_FALSE(f.ReadNextData(&rec));
    EXPECT_TRUE(log.Has("TWlkFile.ReadNextData: PreCondition 1 failed")) << log.Dump();
}

TEST_F(WlkFileTest, OpeningAnotherMonthClosesTheFirst) {
    WriteSample();
    TWlkFixtureWriter w;
    w.AddDay(1, {TWlkRecordBuilder(5)});
    w.Save(PathOf(2016, 6));
    TWlkFile f;
    ASSERT_TRUE(f.Open(2016, 5, Folder()));
    ASSERT_TRUE(f.Open(2016, 6, Folder()));
    EXPECT_EQ(f.Month, 6);
    EXPECT_EQ(f.FileName, PathOf(2016, 6));
    TWlkWeatherRecord rec;
    EXPECT_TRUE(f.GetWeatherData(1, 0, 5, &rec, true));
    EXPECT_FALSE(f.ReadNextData(&rec)); // the end of the one-record file
}

// ---- record decoding ----

TEST_F(WlkFileTest, DecodesEveryFieldOfAWeatherRecord) {
    TWlkRecordBuilder r(725);
    r.U8(1, 10)
        .S16(6, -123)
        .S16(8, -100)
        .S16(10, -150)
        .S16(12, 688)
        .S16(14, 30012)
        .S16(16, 455) // 45.5 % rounds to 46? ties to even: 46
        .S16(18, 425) // 42.5 -> 42
        .U16(20, 0x1007)
        .S16(22, 125)
        .S16(24, 43)
        .S16(26, 112)
        .U8(28, 4)
        .U8(29, 15)
        .U16(30, 230)
        .U16(32, 455)
        .U16(34, 801)
        .U8(36, 34)
        .U8(37, 51)
        .U8(38, 150)
        .U8(39, 0xFF)
        .U16(42, 77)
        .U8(56, 8)
        .U8(57, 12)
        .U8(58, 140)
        .U8(62, 1) // soil temperature 5: not read
        .U8(64, 40)
        .U8(70, 7)
        .U8(74, 160)
        .U8(81, 63);
    for (int i = 0; i < 6; ++i)
        r.U16(44 + 2 * i, static_cast<uint16_t>(1000 + i));
    TWlkWeatherRecord rec;
    rec.Bytes = r.b;
    TSensorData s;
    TArchiveExtras x;
    VpU::DecodeArchiveRecord(rec, s, x);
    EXPECT_EQ(x.Interval, 10);
    EXPECT_FLOAT_EQ(s.TempOut, -12.3f);
    EXPECT_FLOAT_EQ(x.TempOutHigh, -10.0f);
    EXPECT_FLOAT_EQ(x.TempOutLow, -15.0f);
    EXPECT_FLOAT_EQ(s.TempIn, 68.8f);
    EXPECT_FLOAT_EQ(s.Barometer, 30.012f);
    EXPECT_EQ(s.HumOut, 46);
    EXPECT_EQ(s.HumIn, 42);
    EXPECT_FLOAT_EQ(x.Rain, 0.07f);
    EXPECT_FLOAT_EQ(x.RainRateHigh, 1.25f);
    EXPECT_FLOAT_EQ(s.WindSpeed, 4.3f);
    EXPECT_FLOAT_EQ(x.WindSpeedHigh, 11.2f);
    EXPECT_EQ(s.WindDir, 90);
    EXPECT_EQ(x.WindDirHigh, 338);
    EXPECT_EQ(x.WindSamples, 230);
    EXPECT_EQ(s.Solar, 455);
    EXPECT_EQ(x.SolarHigh, 801);
    EXPECT_FLOAT_EQ(s.UvIndex, 3.4f);
    EXPECT_FLOAT_EQ(x.UvHigh, 5.1f);
    EXPECT_FLOAT_EQ(s.LeafTemp[0], 60.0f);
    EXPECT_FLOAT_EQ(s.LeafTemp[1], 65535.0f);
    EXPECT_EQ(x.ExtraRad, 77);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(x.NewSensors[i], 1000 + i);
    EXPECT_EQ(x.Forecast, 8);
    EXPECT_FLOAT_EQ(x.Et, 0.012f);
    EXPECT_FLOAT_EQ(s.SoilTemp[0], 50.0f);
    EXPECT_FLOAT_EQ(s.SoilTemp[1], 65535.0f);
    EXPECT_FLOAT_EQ(s.SoilMoisture[0], 40.0f);
    EXPECT_FLOAT_EQ(s.SoilMoisture[1], 255.0f);
    EXPECT_EQ(s.LeafWetness[0], 7);
    EXPECT_EQ(s.LeafWetness[1], 255);
    EXPECT_FLOAT_EQ(s.ExtraTemp[0], 70.0f);
    EXPECT_FLOAT_EQ(s.ExtraTemp[1], 65535.0f);
    EXPECT_EQ(s.ExtraHum[0], 63);
    EXPECT_EQ(s.ExtraHum[1], 255);
    EXPECT_FALSE(InRange(RangeTemperature, s.ExtraTemp[1]));
    EXPECT_FALSE(InRange(RangeSoilMoisture, s.SoilMoisture[1]));
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

TEST_F(WlkFileTest, RainCollectorCodesAndWindDirections) {
    struct RainCase {
        uint16_t field;
        float rain;
        bool hasRain;
        bool warns;
    } rains[] = {
        {0x2005, 0.03937008f, true, false}, // 5 tips of 0.2 mm
        {0x1000, 0.0f, false, false},       {0x0003, 0.3f, true, false}, {0x3002, 0.07874016f, true, false},
        {0x400A, 0.03937008f, true, false}, {0x7003, 0.03f, true, true}, // unknown code: 0.01 in
    };
    for (const auto& c : rains) {
        log.Messages.clear();
        TWlkWeatherRecord rec;
        rec.Bytes = TWlkRecordBuilder(5).U16(20, c.field).S16(22, 10).b;
        TSensorData s;
        TArchiveExtras x;
        VpU::DecodeArchiveRecord(rec, s, x);
        EXPECT_FLOAT_EQ(x.Rain, c.rain) << std::hex << c.field;
        // The rate uses the same collector size.
        EXPECT_FLOAT_EQ(x.RainRateHigh, c.field & 0x0FFF ? 10 * c.rain / (c.field & 0x0FFF) : x.RainRateHigh);
        EXPECT_EQ(VpU::ArchiveHasRain(rec), c.hasRain) << std::hex << c.field;
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Unrecognized rain collector type in archive data"),
                  c.warns ? 1 : 0);
    }
    struct DirCase {
        uint8_t code;
        uint16_t degrees;
    } dirs[] = {// halves go up, every one of them
                {0, 0},   {1, 23},   {3, 68},     {4, 90},      {5, 113},
                {7, 158}, {15, 338}, {16, 65535}, {200, 65535}, {255, 65535}};
    for (const auto& c : dirs) {
        TWlkWeatherRecord rec;
        rec.Bytes = TWlkRecordBuilder(5).U8(28, c.code).U8(29, c.code).b;
        TSensorData s;
        TArchiveExtras x;
        VpU::DecodeArchiveRecord(rec, s, x);
        EXPECT_EQ(s.WindDir, c.degrees) << int(c.code);
        EXPECT_EQ(x.WindDirHigh, c.degrees) << int(c.code);
        EXPECT_EQ(InRange(RangeWindDir, s.WindDir), c.code <= 15);
    }
}

TEST_F(WlkFileTest, DashedWordsDecodeOutsideTheirRanges) {
    // The archive marks a missing sensor with an extreme word; a humidity must
    // not wrap round into a plausible byte.
    TWlkWeatherRecord rec;
    rec.Bytes = TWlkRecordBuilder(5)
                    .S16(6, -32768)
                    .S16(14, 0)
                    .S16(16, -32768)
                    .S16(18, 32767)
                    .S16(24, 32767)
                    .U16(32, 32767)
                    .b;
    TSensorData s;
    TArchiveExtras x;
    VpU::DecodeArchiveRecord(rec, s, x);
    EXPECT_FALSE(InRange(RangeTemperature, s.TempOut));
    EXPECT_FALSE(InRange(RangeBarometer, s.Barometer));
    EXPECT_FALSE(InRange(RangeHumidity, s.HumOut));
    EXPECT_FALSE(InRange(RangeHumidity, s.HumIn));
    EXPECT_FALSE(InRange(RangeWindSpeed, s.WindSpeed));
    EXPECT_FALSE(InRange(RangeSolar, s.Solar));
}

// ---- the real month file ----

TEST_F(WlkFileTest, RealMonthFileReadsCompletely) {
    TWlkFile f;
    ASSERT_TRUE(f.Open(2016, 4, std::string(BREVIO_FIXTURES) + "/wlk"));
    int weather = 0, daysWithData = 0, previousDayLast = 0;
    for (int day = 1; day <= 31; ++day) {
        const int n = f.RecordsInDay(day);
        if (day > 25) {
            EXPECT_EQ(n, 0) << day;
            EXPECT_FALSE(f.SeekDay(day));
            continue;
        }
        ASSERT_TRUE(f.SeekDay(day)) << day;
        ++daysWithData;
        int last = 0;
        for (int i = 0; i < n; ++i) {
            TWlkWeatherRecord rec;
            ASSERT_TRUE(f.ReadNextData(&rec));
            if (rec.DataType() != 1) {
                EXPECT_TRUE(rec.DataType() == 2 || rec.DataType() == 3);
                continue;
            }
            ++weather;
            // In time order within the day, stamped 1 to 1440.
            EXPECT_GT(rec.PackedTime(), last);
            EXPECT_LE(rec.PackedTime(), 1440);
            last = rec.PackedTime();
            TSensorData s;
            TArchiveExtras x;
            VpU::DecodeArchiveRecord(rec, s, x);
            EXPECT_EQ(x.Interval, 5);
            EXPECT_TRUE(InRange(RangeTemperature, s.TempOut));
            EXPECT_GT(s.TempOut, 20);
            EXPECT_LT(s.TempOut, 100);
            EXPECT_LE(x.TempOutLow, s.TempOut + 0.05f);
            EXPECT_GE(x.TempOutHigh, s.TempOut - 0.05f);
            EXPECT_TRUE(InRange(RangeBarometer, s.Barometer));
            EXPECT_GT(s.Barometer, 28.5);
            EXPECT_LT(s.Barometer, 31);
            EXPECT_TRUE(InRange(RangeHumidity, s.HumOut));
            EXPECT_TRUE(InRange(RangeWindSpeed, s.WindSpeed));
            EXPECT_GE(x.WindSpeedHigh, s.WindSpeed);
            EXPECT_TRUE(InRange(RangeRain, x.Rain));
            EXPECT_LT(x.Rain, 1.0f);
        }
        if (day > 1) {
            EXPECT_EQ(previousDayLast, 1440) << day - 1; // each full day ends with its midnight record
        }
        previousDayLast = last;
    }
    EXPECT_EQ(daysWithData, 25);
    EXPECT_EQ(weather, 7130);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, ""), 0) << log.Dump();

    // Midnight of 2 April is the last record of 1 April; 00:05 the first of 2 April.
    TWlkWeatherRecord rec;
    EXPECT_TRUE(f.GetWeatherData(2, 0, 0, &rec, true));
    EXPECT_EQ(rec.PackedTime(), 1440);
    EXPECT_TRUE(f.GetWeatherData(2, 0, 1, &rec, false));
    EXPECT_EQ(rec.PackedTime(), 5);
    EXPECT_TRUE(f.GetWeatherData(13, 14, 35, &rec, true));
    EXPECT_EQ(rec.PackedTime(), 14 * 60 + 35);
}

TEST_F(WlkFileTest, ArchiveTimesToUtcAgreeWithTheZoneRulesAroundDaylightSavingChanges) {
    TEnvScope zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    auto& dt = TDateTimeUtils::Instance();
    TArchiveDayClock dayClock;
    // An ordinary day, the spring and autumn change days of 2016, the day after.
    for (int day : {12, 13, 14}) {
        for (int month : {3, 11}) {
            const int d = month == 11 ? day - 7 : day; // 5, 6, 7 November
            const TDateTime date = dt.MakeDate(2016, static_cast<uint16_t>(month), static_cast<uint16_t>(d));
            for (int t = 1; t <= 1440; ++t) {
                const double expected = dt.LocalToUtc(date + t / 1440.0);
                ASSERT_NEAR(dayClock.RecordUtc(date, t), expected, 0.5 / 86400000.0)
                    << month << "/" << d << " minute " << t;
            }
        }
    }
    // A summer day is four hours behind UTC, a winter day five.
    const TDateTime july = dt.MakeDate(2016, 7, 1);
    EXPECT_NEAR(dayClock.RecordUtc(july, 600), july + 14 / 24.0, 1e-9);
    const TDateTime jan = dt.MakeDate(2016, 1, 1);
    EXPECT_NEAR(dayClock.RecordUtc(jan, 600), jan + 15 / 24.0, 1e-9);
}

} // namespace
