// TcpReleaseIp in virtual time: the TCP link closes once a minute between LOOP
// streams for the logger's own upload and opens again, without a word to the
// owner and without the statistics starting over.
#include "StationFixture.h"

#include "uLoopStats.h"

TEST_F(StationTest, ReleaseIpClosesTheLinkOnceAMinuteAndTheStatisticsCarryOn) {
    Settings().TcpReleaseIp = true;
    console.Weather().StartShower(12, 0.8);
    Connect();
    const uint64_t linksAtStart = console.Stats().Links;
    const int warnings = log.Count(TDiagnosticLevel::Warning, "");
    RunSeconds(20 * 60 + 30); // half a minute past a pause

    // About one pause a minute, each a fresh link at the logger.
    EXPECT_GE(station->Releases, 19u);
    EXPECT_LE(station->Releases, 20u);
    EXPECT_EQ(console.Stats().Links - linksAtStart, station->Releases);
    // The owner heard of one connect only, and nothing went wrong.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_TRUE(station->GetConnected());
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, ""), warnings) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, ""), 0) << log.Dump();
    // Packets kept coming: of the 600 two-second slots, only the pauses are missing.
    EXPECT_GE(published.size(), 500u);

    // The hour's rain counts the whole shower, from before the first pause on.
    ASSERT_GE(published.size(), 2u);
    const float fell = published.back().RainDay() - published.front().RainDay();
    ASSERT_GT(fell, 0.05f);
    TStatsData stats;
    station->GetStats(&stats);
    EXPECT_NEAR(stats.Rain1HrSum, fell, 0.011f);
}

TEST_F(StationTest, WithoutReleaseIpTheLinkStaysOpen) {
    Connect();
    const uint64_t links = console.Stats().Links;
    RunSeconds(10 * 60);
    EXPECT_EQ(station->Releases, 0u);
    EXPECT_EQ(console.Stats().Links, links);
}
