// Without WeatherLink month files the first connection seeds the statistics
// from the console's own archive; month files, where they exist, stay first;
// a download that fails costs the history, never the link.
#include "StationFixture.h"

#include "WlkFixtureWriter.h"
#include "uFormatSettings.h"
#include "uLoopStats.h"
#include "uStrUtils.h"
#include "uVpClient.h"
#include "uWlkFile.h"

#include <cmath>

namespace {

// Rain the console's archive holds for the 24 hours before `nowLocal`, in inches.
double ArchiveRain24h(TVpSimConsole& console, TDateTime nowLocal) {
    TVpSimArchive& archive = console.Archive();
    const int oldest = archive.Count() < TVpSimArchive::kRecords ? 0 : archive.Next();
    long clicks = 0;
    for (int k = 0; k < archive.Count(); ++k) {
        const std::string r = archive.Record(oldest + k);
        const auto word = [&](size_t at) {
            return static_cast<int>(static_cast<uint8_t>(r[at]) | static_cast<uint8_t>(r[at + 1]) << 8);
        };
        const int date = word(0), time = word(2);
        const TDateTime t = EncodeDate((date >> 9) + 2000, (date >> 5) & 15, date & 31) +
                            (time / 100 * 60 + time % 100) / 1440.0;
        const long minutesAgo = std::lround((nowLocal - t) * 1440.0);
        if (minutesAgo >= 0 && minutesAgo < 1440)
            clicks += word(10);
    }
    return clicks * console.Eeprom().ClickSizeInches();
}

} // namespace

class StationConsoleSeedTest : public StationTest {
protected:
    static TVpSimOptions RunningConsole() {
        TVpSimOptions o = DefaultOptions();
        o.ArchivePrefillDays = 3;
        return o;
    }
    StationConsoleSeedTest() : StationTest(46188.5, RunningConsole()) {}
};

TEST_F(StationConsoleSeedTest, RestartAfterRainReportsTheArchivedRainInTheFirstPacketsStatistics) {
    // A console that has run for days; a shower two hours ago.
    console.Weather().StartShower(40, 0.6);
    RunSeconds(2 * 3600);
    const double expected = ArchiveRain24h(console, clock.NowLocal());
    ASSERT_GT(expected, 0.05);

    MakeStation();
    TStatsData first;
    bool seen = false;
    station->OnLoopData = TStationLoopEvent([&](TStation* s, TLoop*) {
        if (!seen)
            s->GetStats(&first);
        seen = true;
    });
    Connect();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return seen; }, 60000, 10)) << log.Dump();

    EXPECT_NEAR(first.Rain24HrSum, expected, 1e-4);
    EXPECT_NE(station->GetAprsString().find(Format("p%03ld", std::lround(expected * 100.0))),
              std::string::npos)
        << station->GetAprsString();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "console archive records into running averages"), 1)
        << log.Dump();
    // A day of five-minute records (and the one that shows the day is covered) became the history.
    ASSERT_GE(station->ArchiveHistory().size(), 287u);
    EXPECT_LE(station->ArchiveHistory().size(), 289u);
    EXPECT_GE(station->ArchiveHistory().front().Utc, clock.NowUtc() - 1.0);
}

TEST_F(StationConsoleSeedTest, MonthFilesStayFirstWhereTheyExist) {
    TWlkFixtureWriter w;
    std::vector<TWlkRecordBuilder> today;
    for (int t = 5; t <= 12 * 60; t += 5)
        today.emplace_back(t);
    w.AddDay(15, today);
    w.Save(TWlkFile::GetFilename(2026, 6, Settings().WLDataLocation));
    Connect();
    RunSeconds(10);
    ASSERT_GT(CountOf("LOOP"), 0);
    EXPECT_EQ(CountOf("DMPAFT"), 0);
    EXPECT_FALSE(station->ArchiveHistory().empty());
}

TEST_F(StationConsoleSeedTest, FailedDownloadIsLoggedAndTheStreamStarts) {
    // Page 40 of about 63 never comes: the records of the day's first part arrived.
    console.Faults().ArchiveLostPage = 40;
    MakeStation();
    int packets = 0;
    station->OnLoopData = TStationLoopEvent([&](TStation*, TLoop*) { ++packets; });
    Connect();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= 3; }, 120000, 10)) << log.Dump();
    EXPECT_TRUE(station->GetConnected());
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "did not arrive after 4 requests; download abandoned"), 1)
        << log.Dump();
    // What arrived still seeds the statistics.
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "console archive records into running averages"), 1);
    EXPECT_GT(station->ArchiveHistory().size(), 150u);
    EXPECT_LT(station->ArchiveHistory().size(), 200u);
}
