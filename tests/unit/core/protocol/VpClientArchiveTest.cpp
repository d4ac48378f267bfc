// The archive download (DMPAFT) against the simulated console, through the
// in-process transport in virtual time: whole and partial rings, a ring that
// wrapped, an empty one, damaged and missing pages, and records a console
// cannot have written.
#if __has_include("uCommVpSim.h")

#include "VirtualTime.h"
#include "uCommVpSim.h"
#include "uFormatSettings.h"
#include "uStrUtils.h"
#include "uVpClient.h"
#include "uVpSimArchive.h"

#include <gmock/gmock.h>

namespace {

TVpSimOptions EmptyArchive() {
    TVpSimOptions o;
    o.ArchivePrefillDays = 0;
    return o;
}

// Record k of a run of five-minute records ending at `end` (local), stamped as a console stamps them.
TVpSimArchiveData RecordAt(TDateTime local, int k) {
    const TDateTimeFields f = DecodeDateTime(local);
    TVpSimArchiveData d;
    d.Date = static_cast<uint16_t>(f.Day + f.Month * 32 + (f.Year - 2000) * 512);
    d.Time = static_cast<uint16_t>(f.Hour * 100 + f.Minute);
    d.TempOut = static_cast<int16_t>(k % 1000); // tells the records apart
    return d;
}

uint32_t StampOf(const std::string& record) {
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(record[i])); };
    return (b(0) | b(1) << 8) << 16 | (b(2) | b(3) << 8);
}

class VpClientArchiveTest : public VirtualTimeTest {
public:
    VpClientArchiveTest() : console(EmptyArchive()) {
        TCommVpSim::InstallFactory(console);
        client = std::make_unique<TVpClient>(TCommSettings::Serial("/dev/ttyUSB0", 19200, false));
        client->Name = "Console";
        client->ExtraTime = 300;
        client->Connect();
        clock.AdvanceUntil([this] { return client->IsConnected(); }, 1000);
    }
    ~VpClientArchiveTest() override {
        client.reset();
        TCommFactory::Set(nullptr);
    }

    // Fills the archive with n five-minute records, the newest one an hour ago; gives their times.
    std::vector<TDateTime> Fill(int n) {
        std::vector<TDateTime> times;
        const TDateTime newest = std::floor((clock.NowLocal() - 1.0 / 24.0) * 288.0) / 288.0;
        for (int k = 0; k < n; ++k) {
            const TDateTime t = newest - (n - 1 - k) / 288.0;
            console.Archive().Add(EncodeArchiveRecord(RecordAt(t, k)));
            times.push_back(t);
        }
        return times;
    }

    void Data(TVpClient*, const TVpComCommandResult& r) {
        if (r.Command == VpCmd(vcLoop)) {
            ++loopPackets;
            return;
        }
        statuses.push_back(r.Status);
        if (r.Status == TVpComResultStatus::MorePackets)
            records += r.Data;
    }
    TVpComDataEvent Handler() { return Bind<&VpClientArchiveTest::Data>(this); }
    bool Ended() const { return !statuses.empty() && statuses.back() != TVpComResultStatus::MorePackets; }
    // Runs a download to its end (a full ring takes a little over a minute at 19200 baud).
    TVpComResultStatus Download(TDateTime since) {
        client->RequestArchive(since, Handler(), 3);
        EXPECT_TRUE(clock.AdvanceUntil([&] { return Ended(); }, 300000, 10)) << log.Dump();
        return statuses.empty() ? TVpComResultStatus::Failed : statuses.back();
    }
    size_t RecordCount() const { return records.size() / 52; }
    std::string RecordAtIndex(size_t i) const { return records.substr(i * 52, 52); }

    TVpSimConsole console;
    std::unique_ptr<TVpClient> client;
    std::vector<TVpComResultStatus> statuses;
    std::string records;
    int loopPackets = 0;
};

struct TRingCase {
    const char* Name;
    int Stored;        // records written to the ring
    int SinceIndex;    // ask for records after this one (-1: everything)
    size_t Expected;   // records delivered
    int FirstExpected; // index of the first record delivered
};

class VpClientArchiveRing : public VpClientArchiveTest, public ::testing::WithParamInterface<TRingCase> {};

TEST_P(VpClientArchiveRing, DeliversExactlyTheNewerRecordsOldestFirst) {
    const TRingCase& c = GetParam();
    const std::vector<TDateTime> times = Fill(c.Stored);
    const TDateTime since = c.SinceIndex < 0 ? 0 : times[static_cast<size_t>(c.SinceIndex)];
    EXPECT_EQ(Download(since), TVpComResultStatus::Finished) << log.Dump();
    ASSERT_EQ(RecordCount(), c.Expected);
    for (size_t i = 0; i < RecordCount(); ++i) {
        const int k = c.FirstExpected + static_cast<int>(i);
        ASSERT_EQ(RecordAtIndex(i), EncodeArchiveRecord(RecordAt(times[static_cast<size_t>(k)], k))) << i;
    }
    for (size_t i = 1; i < RecordCount(); ++i)
        ASSERT_LT(StampOf(RecordAtIndex(i - 1)), StampOf(RecordAtIndex(i)));
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info,
                        Format("Received %d console archive records", static_cast<int>(c.Expected))),
              1)
        << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, ""), 0) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Rings, VpClientArchiveRing,
    ::testing::Values(TRingCase{"FullRing", 2560, -1, 2560, 0},
                      // Record 8 sits at index 3 of the second page: the console starts there.
                      TRingCase{"PartialFirstPage", 100, 7, 92, 8},
                      // Seven records overwrote the oldest ones; the ring is read from record 7
                      // (in the page that also holds the newest) round to the newest.
                      TRingCase{"WrappedRing", 2567, -1, 2560, 7},
                      TRingCase{"WrappedRingSince", 2567, 2000, 566, 2001},
                      TRingCase{"EmptyArchive", 0, -1, 0, 0}, TRingCase{"NothingNewer", 40, 39, 0, 0}),
    [](const ::testing::TestParamInfo<TRingCase>& info) { return std::string(info.param.Name); });

// A console whose clock was set back writes on with times already passed: a
// step back of half an hour is read past (and said), while a step back to the
// ring's oldest data still ends the download.
TEST_F(VpClientArchiveTest, AClockSetBackIsReadPastAndTheRingsEndIsNot) {
    const TDateTime base = std::floor((clock.NowLocal() - 3.0 / 24.0) * 288.0) / 288.0;
    std::vector<TDateTime> written;
    for (int k = 0; k < 20; ++k)
        written.push_back(base + k / 288.0);
    for (int k = 0; k < 12; ++k) // the clock set back by half an hour
        written.push_back(base + (20 - 6 + k) / 288.0);
    for (size_t k = 0; k < written.size(); ++k)
        console.Archive().Add(EncodeArchiveRecord(RecordAt(written[k], static_cast<int>(k))));
    EXPECT_EQ(Download(0), TVpComResultStatus::Finished) << log.Dump();
    ASSERT_EQ(RecordCount(), written.size()) << log.Dump();
    for (size_t i = 0; i < RecordCount(); ++i)
        EXPECT_EQ(RecordAtIndex(i), EncodeArchiveRecord(RecordAt(written[i], static_cast<int>(i)))) << i;
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "the console's clock was set back from"), 1) << log.Dump();
}

TEST_F(VpClientArchiveTest, DamagedPageIsAskedForAgainAndTheDownloadCompletes) {
    const std::vector<TDateTime> times = Fill(30);
    console.Faults().ArchiveBadCrcPage = 2;
    console.Faults().ArchiveBadCrcTimes = 2;
    EXPECT_EQ(Download(0), TVpComResultStatus::Finished) << log.Dump();
    EXPECT_EQ(RecordCount(), 30u);
    EXPECT_EQ(console.Stats().PageNaks, 2u);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Console archive page 2 failed CRC check; asking again"), 2)
        << log.Dump();
}

struct TFailCase {
    const char* Name;
    uint32_t BadCrcPage; // damaged every time it is sent
    uint32_t LostPage;
    const char* Logged;
};

class VpClientArchiveFailure : public VpClientArchiveTest, public ::testing::WithParamInterface<TFailCase> {};

TEST_P(VpClientArchiveFailure, EndsLoggedAfterThreeRepeatsAndTheStreamStillStarts) {
    const TFailCase& c = GetParam();
    Fill(30);
    console.Faults().ArchiveBadCrcPage = c.BadCrcPage;
    console.Faults().ArchiveBadCrcTimes = 100;
    console.Faults().ArchiveLostPage = c.LostPage;
    client->RequestArchive(0, Handler(), 3);
    client->RequestCommand(VpCmd(vcLoop), " 5", Handler(), 3);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return Ended() && loopPackets == 5; }, 120000, 10)) << log.Dump();
    EXPECT_EQ(statuses.back(), TVpComResultStatus::Failed);
    // The pages before the broken one arrived and stay delivered.
    EXPECT_EQ(RecordCount(), 10u);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, c.Logged), 1) << log.Dump();
    EXPECT_EQ(console.Stats().PageNaks, 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VpClientArchiveFailure,
    ::testing::Values(TFailCase{"DamagedEveryTime", 3, 0,
                                "Console archive page 3 of 6 failed CRC check 4 times; download abandoned"},
                      TFailCase{"NeverComes", 0, 3,
                                "Console archive page 3 of 6 did not arrive after 4 requests; download "
                                "abandoned"}),
    [](const ::testing::TestParamInfo<TFailCase>& info) { return std::string(info.param.Name); });

struct TOddCase {
    const char* Name;
    uint8_t RecordType;
    double DaysAhead; // of the odd record, from now
    const char* Logged;
};

class VpClientArchiveOddRecord : public VpClientArchiveTest,
                                 public ::testing::WithParamInterface<TOddCase> {};

TEST_P(VpClientArchiveOddRecord, EndsTheDownloadCleanlyBeforeIt) {
    const TOddCase& c = GetParam();
    const std::vector<TDateTime> times = Fill(12);
    TVpSimArchiveData odd = RecordAt(clock.NowLocal() + c.DaysAhead, 99);
    odd.RecordType = c.RecordType;
    console.Archive().Add(EncodeArchiveRecord(odd));
    Fill(0);
    client->RequestArchive(0, Handler(), 3);
    client->RequestCommand(VpCmd(vcLoop), " 3", Handler(), 3);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return Ended() && loopPackets == 3; }, 60000, 10)) << log.Dump();
    EXPECT_EQ(statuses.back(), TVpComResultStatus::Finished);
    EXPECT_EQ(RecordCount(), 12u);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, c.Logged), 1) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Records, VpClientArchiveOddRecord,
    ::testing::Values(TOddCase{"RevA", 0xFF, 0.0, "is not a Rev B record; download ended"},
                      TOddCase{"FromTheFuture", 0x00, 3.0, "lies in the future; download ended"}),
    [](const ::testing::TestParamInfo<TOddCase>& info) { return std::string(info.param.Name); });

// A record whose stamp names no real time (damaged archive memory under a good page
// CRC) is skipped with a warning. Ranked by its stamp it would sit above (month 13,
// 24:01) or below (day 0) the sound records after it and end the download there.
struct TBadStampCase {
    const char* Name;
    int Month; // 0: the month of the record it follows
    int Day;   // -1: the day of that record
    int Time;  // -1: its time
};

class VpClientArchiveBadStamp : public VpClientArchiveTest,
                                public ::testing::WithParamInterface<TBadStampCase> {};

TEST_P(VpClientArchiveBadStamp, IsSkippedAndTheRecordsAfterItStillArrive) {
    const TBadStampCase& c = GetParam();
    const TDateTime newest = std::floor((clock.NowLocal() - 1.0 / 24.0) * 288.0) / 288.0;
    std::vector<std::string> sound;
    for (int k = 0; k < 12; ++k) {
        const TDateTime t = newest - (11 - k) / 288.0;
        sound.push_back(EncodeArchiveRecord(RecordAt(t, k)));
        console.Archive().Add(sound.back());
        if (k == 5) {
            const TDateTimeFields f = DecodeDateTime(t);
            TVpSimArchiveData bad = RecordAt(t, 99);
            bad.Date = static_cast<uint16_t>((c.Day < 0 ? f.Day : c.Day) +
                                             (c.Month ? c.Month : f.Month) * 32 + (f.Year - 2000) * 512);
            if (c.Time >= 0)
                bad.Time = static_cast<uint16_t>(c.Time);
            console.Archive().Add(EncodeArchiveRecord(bad));
        }
    }
    EXPECT_EQ(Download(0), TVpComResultStatus::Finished) << log.Dump();
    ASSERT_EQ(RecordCount(), 12u) << log.Dump();
    for (size_t i = 0; i < RecordCount(); ++i)
        EXPECT_EQ(RecordAtIndex(i), sound[i]) << i;
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "has no valid date and time"), 1) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Received 12 console archive records"), 1) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, VpClientArchiveBadStamp,
    ::testing::Values(TBadStampCase{"Month13", 13, 1, 0}, TBadStampCase{"Hour24", 0, -1, 2401},
                      TBadStampCase{"Minute60", 0, -1, 2360}, TBadStampCase{"Day0", 0, 0, -1}),
    [](const ::testing::TestParamInfo<TBadStampCase>& info) { return std::string(info.param.Name); });

TEST_F(VpClientArchiveTest, DateBlockIsSentAsTheConsoleReadsIt) {
    // 2026-06-15 13:05 local: day 15 + month 6 * 32 + 26 * 512, then 1305.
    const std::string block = TVpClient::EncodeArchiveStamp(EncodeDate(2026, 6, 15) + (13 * 60 + 5) / 1440.0);
    const uint16_t date = 15 + 6 * 32 + 26 * 512;
    EXPECT_EQ(block, std::string({static_cast<char>(date & 0xFF), static_cast<char>(date >> 8),
                                  static_cast<char>(1305 & 0xFF), static_cast<char>(1305 >> 8)}));
    EXPECT_EQ(TVpClient::EncodeArchiveStamp(0), std::string(4, '\0'));
}

} // namespace

#endif
