// The first connection seeds the statistics and the twelve-hour temperature
// from the WeatherLink month files of yesterday and today.
#include "StationFixture.h"

#include "WlkFixtureWriter.h"
#include "uLoopStats.h"
#include "uVpSimLoopData.h"
#include "uWlkFile.h"

#include <cmath>
#include <map>

namespace {

struct TSeedCase {
    const char* Name;
    TDateTime Now; // UTC, which is local time here (TZ=UTC0)
    int Files;     // month files read
};

// Writes the records of yesterday and today up to now: 5-minute records at
// 60.0 °F without rain, except for the few the test looks for.
void WriteArchive(TDateTime now, const std::string& folder) {
    auto& dt = TDateTimeUtils::Instance();
    std::map<std::pair<int, int>, TWlkFixtureWriter> files;
    for (int back = 1; back >= 0; --back) {
        const TDateTime day = std::floor(now) - back;
        uint16_t y = 0, m = 0, d = 0;
        dt.SplitDate(day, y, m, d);
        std::vector<TWlkRecordBuilder> records{TWlkRecordBuilder(0, 2), TWlkRecordBuilder(0, 3)};
        for (int packed = 5; packed <= 1440; packed += 5) {
            const TDateTime t = day + packed / 1440.0;
            const long before = std::lround((now - t) * 1440.0); // minutes
            if (before < 0)
                break;
            TWlkRecordBuilder r(packed);
            r.S16(6, 600);
            switch (before) {
            case 0:
                r.S16(6, 720);
                break; // now: 72.0 °F
            case 5:
                r.S16(6, 700);
                break; // five minutes ago, just outside the 5-minute window
            case 11 * 60:
                r.S16(6, 504);
                break; // the oldest hourly sample inside twelve hours
            case 26 * 60:
                r.U16(20, 0x1005);
                break; // before yesterday's starting point: not read
            case 18 * 60:
                r.U16(20, 0x1002);
                break;
            case 6 * 60:
                r.U16(20, 0x1001);
                break;
            case 10:
                r.U16(20, 0x1001);
                break;
            default:
                break;
            }
            records.push_back(r);
        }
        files[{y, m}].AddDay(d, records);
    }
    for (const auto& [ym, writer] : files)
        writer.Save(TWlkFile::GetFilename(ym.first, ym.second, folder));
}

} // namespace

class StationSeedingTest : public ::testing::WithParamInterface<TSeedCase>, public StationTest {
protected:
    StationSeedingTest() : StationTest(GetParam().Now) {}
};

TEST_P(StationSeedingTest, ReadsYesterdayAndTodayIntoTheStatisticsAndTheTwelveHourTemperature) {
    const TSeedCase& c = GetParam();
    WriteArchive(c.Now, Settings().WLDataLocation);
    MakeStation();
    station->SetConnected(true); // seeding happens here, before the link opens

    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "into running averages"), c.Files) << log.Dump();
    EXPECT_EQ(log.Count("Failed to open archive file"), 0);
    TStatsData stats;
    station->GetStats(&stats);
    EXPECT_NEAR(stats.Rain24HrSum, 0.04, 1e-6);
    EXPECT_NEAR(stats.Rain1HrSum, 0.01, 1e-6);
    EXPECT_NEAR(stats.Temp5MinAvg, 72.0, 1e-6);

    // Without barometer data the packets reduce with the archive's temperature
    // of (about) twelve hours ago: (70 + 50) / 2.
    console.Faults().Reject = {"BARDATA"};
    TVpSimLoopData d;
    d.TempOut = 704;
    console.Weather().Script(d);
    ASSERT_TRUE(clock.AdvanceUntil([this] { return !published.empty(); }, 30000)) << log.Dump();
    EXPECT_EQ(published.front().BarData.VirtualTemp, 60.0f);
}

INSTANTIATE_TEST_SUITE_P(Days, StationSeedingTest,
                         ::testing::Values(TSeedCase{"SameMonth", 46188.5, 1},        // 2026-06-15 12:00
                                           TSeedCase{"NewMonth", 46204.0 + 0.25, 2}), // 2026-07-01 06:00
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(StationTest, AMonthFileWithoutTheDaysLeavesTheStatisticsEmpty) {
    TWlkFixtureWriter w;
    w.AddDay(1, {TWlkRecordBuilder(0, 2), TWlkRecordBuilder(0, 3), TWlkRecordBuilder(5)});
    w.Save(TWlkFile::GetFilename(2026, 6, Settings().WLDataLocation));
    MakeStation();
    station->SetConnected(true);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Couldn't find data to read"), 2) << log.Dump();
    TStatsData stats;
    station->GetStats(&stats);
    EXPECT_EQ(stats.Temp5MinAvg, 65535.0f);
    EXPECT_EQ(stats.Rain24HrSum, 0.0f);
}
