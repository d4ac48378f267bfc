// A setup change through the running connection (what the Console Setup dialog
// does): the LOOP stream pauses for the exchange and resumes, no packet is lost
// beyond the exchange, and the console holds the change afterwards.
#include "StationFixture.h"

#include "uArchiveStore.h"
#include "uVpClient.h"
#include "uVpSetupSession.h"

#include <map>

namespace {
// The records kept, by time.
class TMemoryStore : public IArchiveStore {
public:
    std::optional<TDateTime> NewestUtc() override {
        return mRecords.empty() ? std::nullopt : std::optional<TDateTime>(mRecords.rbegin()->second.Utc);
    }
    bool Store(const std::vector<TArchiveSample>& samples, std::vector<TArchiveSample>* added) override {
        for (const TArchiveSample& s : samples) {
            const auto key = static_cast<int64_t>(s.Utc * 1440.0 + 0.5);
            if (mRecords.emplace(key, s).second && added)
                added->push_back(s);
        }
        return true;
    }
    std::vector<TArchiveSample> Since(TDateTime sinceUtc) override {
        std::vector<TArchiveSample> out;
        for (const auto& [key, s] : mRecords)
            if (s.Utc >= sinceUtc)
                out.push_back(s);
        return out;
    }
    std::map<int64_t, TArchiveSample> mRecords;
};
} // namespace

TEST_F(StationTest, ASetupChangeWhileStreamingCostsOnlyTheExchange) {
    Connect();
    RunSeconds(30);
    ASSERT_GE(published.size(), 10u);

    TVpSetupSession session(*station->Client());
    bool read = false, applied = false, ok = false;
    std::string error;
    session.Read([&](bool good, const std::string&) { read = good; });
    ASSERT_TRUE(clock.AdvanceUntil([&] { return read; }, 10000, 10)) << log.Dump();
    TVpSetupPlan plan;
    ASSERT_TRUE(PlanSetupChanges(session.Setup(),
                                 {"interval=10", "rain-season-start=8", "transmitter.2=temp:1"}, plan, error))
        << error;
    const size_t before = published.size();
    const uint64_t sentBefore = console.Stats().LoopPackets;
    const TDateTime start = clock.NowUtc();
    session.Apply(plan, [&](bool good, const std::string& why) {
        applied = true;
        ok = good;
        error = why;
    });
    ASSERT_TRUE(clock.AdvanceUntil([&] { return applied; }, 30000, 10)) << log.Dump();
    ASSERT_TRUE(ok) << error;
    const double exchangeSeconds = (clock.NowUtc() - start) * 86400.0;
    EXPECT_LT(exchangeSeconds, 10.0);

    // The console has it, and took up the transmitter at NEWSETUP.
    EXPECT_EQ(console.Eeprom().ArchivePeriodMinutes(), 10u);
    EXPECT_EQ(console.Eeprom().Byte(0x2C), 8);
    EXPECT_EQ(console.InForce().Byte(0x17), 0x03);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Console: archive interval set to 10 minutes"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Console: transmitter 2 set to temp:1"), 1);

    // The stream resumes; every packet the console sent reached the station.
    RunSeconds(60);
    const uint64_t sent = console.Stats().LoopPackets - sentBefore;
    const size_t got = published.size() - before;
    EXPECT_GE(sent, 28u);
    EXPECT_GE(got + 1, sent);
    // After the exchange the 2 s beat is kept.
    EXPECT_GE(static_cast<double>(got), (60.0 - 2.0) / 2.0);
}

TEST_F(StationTest, TheNextConnectReadsTheNewInterval) {
    TMemoryStore store;
    MakeStation();
    station->ArchiveStore = &store;
    Connect();
    RunSeconds(30);
    EXPECT_EQ(station->ArchiveInterval, 5);

    TVpSetupSession session(*station->Client());
    bool done = false, ok = false;
    session.Read([&](bool good, const std::string&) { done = good; });
    ASSERT_TRUE(clock.AdvanceUntil([&] { return done; }, 10000, 10));
    TVpSetupPlan plan;
    std::string error;
    ASSERT_TRUE(PlanSetupChanges(session.Setup(), {"interval=15"}, plan, error)) << error;
    done = false;
    session.Apply(plan, [&](bool good, const std::string&) {
        done = true;
        ok = good;
    });
    ASSERT_TRUE(clock.AdvanceUntil([&] { return done; }, 30000, 10));
    ASSERT_TRUE(ok);

    station->SetConnected(false);
    RunSeconds(5);
    station->SetConnected(true);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return station->ArchiveInterval == 15; }, 20000, 10)) << log.Dump();
}
