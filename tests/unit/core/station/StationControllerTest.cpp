// The station controller driving a simulated console: the start-up requests,
// the self-renewing LOOP stream, barometer data refreshes, the fallback to the
// station's own reduction data, the console clock rule, the wall-clock
// schedules, reconnection and the model guess for consoles without VER.
#include "StationFixture.h"

#include "uLoopStats.h"
#include "uNumUtils.h"
#include "uScheduler.h"
#include "uValueRanges.h"
#include "uVpSimLoopData.h"

#include <cmath>
#include <set>

namespace {

std::string Join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// A steady station: the same readings in every packet, so nothing but the
// test's own changes makes the station ask for anything.
TVpSimLoopData Steady() {
    TVpSimLoopData d;
    d.Barometer = 29920;
    d.TempOut = 612;
    d.HumOut = 62;
    return d;
}

// The nine-line BARDATA reply of a console whose barometer has no reading.
const std::string kInvalidBarData = "\n\rOK\n\rBAR 0\n\rELEVATION 0\n\rDEW POINT 0\n\rVIRTUAL TEMP 0\n\rC "
                                    "0\n\rR 0\n\rBARCAL 0\n\rGAIN 0\n\rOFFSET 0\n\r";

} // namespace

// ---------------------------------------------------------------------------
// Start-up

struct TStartUpCase {
    uint8_t SyncTime;
    bool FastLoop;
    int32_t BarometerUpdates;
    std::vector<std::string> Words;
    size_t Schedules;
};

void PrintTo(const TStartUpCase& c, std::ostream* os) {
    *os << "SyncTime " << int(c.SyncTime) << (c.FastLoop ? ", FastLoop" : "") << ", BarometerUpdates "
        << c.BarometerUpdates;
}

class StationStartUpTest : public StationTest, public ::testing::WithParamInterface<TStartUpCase> {};

TEST_P(StationStartUpTest, SendsTheStartUpRequestsInOrderAndFillsTheStationFacts) {
    const TStartUpCase& c = GetParam();
    Settings().SyncTime = c.SyncTime;
    Settings().FastLoop = c.FastLoop;
    Settings().BarometerUpdates = c.BarometerUpdates;
    console.Weather().Script(Steady());
    Connect();
    RunSeconds(8);

    std::vector<std::string> words = Words();
    ASSERT_GE(words.size(), c.Words.size());
    words.resize(c.Words.size());
    EXPECT_EQ(Join(words), Join(c.Words));
    for (const auto& cmd : commands) {
        if (cmd.Word() == "EEBRD") {
            EXPECT_EQ(cmd.Text, "EEBRD 02B 001");
        }
        if (cmd.Word() == "LOOP") {
            EXPECT_EQ(cmd.Text, "LOOP 150");
        }
    }
    EXPECT_EQ(console.FastLoop(), c.FastLoop);
    EXPECT_EQ(TScheduler::Instance().Count(), c.Schedules);
    EXPECT_EQ(changes, std::vector<bool>{true});

    // The replies reached the station's facts.
    EXPECT_EQ(station->Version.Model, 2); // firmware of May 2012
    EXPECT_EQ(station->Version.Revision, "B");
    EXPECT_EQ(versions, 1);
    EXPECT_NE(station->SetupBits.ClockMode, 255);
    EXPECT_FLOAT_EQ(station->SetupBits.ClickSize, static_cast<float>(console.Eeprom().ClickSizeInches()));
    EXPECT_NEAR(station->BarData.Bar, 29.920, 1e-4);
    EXPECT_EQ(station->Elevation, static_cast<float>(console.Eeprom().Elevation()));
    EXPECT_EQ(rxChecks, 1);
    EXPECT_GT(station->RxCheck.Received, 0);

    // The BARDATA reply was fresh when the first packet came: it is published
    // at once, from the LOOP handler, with the console's reduction data.
    ASSERT_FALSE(published.empty()) << log.Dump();
    EXPECT_NEAR(published[0].BarData.Bar, 29.920, 1e-4);
    EXPECT_NE(stacks[0].find("TStation.ReceiveLoopData(obj,TVpComCommandResult)"), std::string::npos)
        << stacks[0];
    EXPECT_EQ(log.Count("Barometer changed"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StationStartUpTest,
    ::testing::Values(
        // No month files here: the console's own archive is read before the stream starts.
        TStartUpCase{0, false, 0, {"STRMOFF", "VER", "EEBRD", "RXCHECK", "BARDATA", "DMPAFT", "LOOP"}, 4},
        TStartUpCase{
            1,
            true,
            60,
            {"STRMOFF", "VER", "EEBRD", "GETTIME", "RXCHECK", "BARDATA", "PXVFLON", "DMPAFT", "LOOP"},
            5},
        TStartUpCase{3,
                     false,
                     300,
                     {"STRMOFF", "VER", "EEBRD", "GETTIME", "RXCHECK", "BARDATA", "DMPAFT", "LOOP"},
                     5}),
    [](const auto& info) {
        const TStartUpCase& c = info.param;
        return "SyncTime" + std::to_string(c.SyncTime) + (c.FastLoop ? "FastLoop" : "") + "BarometerUpdates" +
               std::to_string(c.BarometerUpdates);
    });

// ---------------------------------------------------------------------------
// The LOOP stream

TEST_F(StationTest, TheStreamOf150PacketsRenewsItselfWithoutAGap) {
    console.Options().LoopIntervalMs = 500; // 150 packets before the first reception check is due
    console.Weather().Script(Steady());
    Connect();
    RunSeconds(85);

    EXPECT_EQ(CountOf("LOOP"), 2);
    EXPECT_EQ(console.Stats().StreamsCancelled, 0u);
    // Every packet of the first stream, the 150th included, and the start of the next.
    EXPECT_GE(published.size(), 155u);
    EXPECT_EQ(published.size(), console.Stats().LoopPackets);
    EXPECT_EQ(log.Count("Did not receive expected"), 0);
}

TEST_F(StationTest, AStreamThatStopsIsRequestedAgainAfterItsTimeOut) {
    console.Options().LoopIntervalMs = 500;
    console.Faults().StopAfter = 10;
    console.Weather().Script(Steady());
    Connect();
    RunSeconds(25); // three streams of 10 packets, each ended by a 4 s time-out

    EXPECT_GE(CountOf("LOOP"), 3);
    EXPECT_GE(log.Count("Did not receive expected Live Sensor Data packet"), 2);
    EXPECT_GE(published.size(), 25u);
    EXPECT_TRUE(station->GetConnected());
}

TEST_F(StationTest, APacketWithABadCrcIsDroppedAndLogged) {
    console.Options().LoopIntervalMs = 500;
    console.Weather().Script(Steady());
    Connect();
    RunSeconds(5);
    const size_t before = published.size();
    console.Faults().CrcRate = 1.0; // every binary block, LOOP packets included
    RunSeconds(5);
    EXPECT_EQ(published.size(), before);
    EXPECT_GE(log.Count(TDiagnosticLevel::Info, "Console: Loop data packet failed CRC check"), 8);
    console.Faults().CrcRate = 0.0;
    RunSeconds(3);
    EXPECT_GT(published.size(), before);
}

// ---------------------------------------------------------------------------
// Barometer data

class StationBarometerChangeTest : public StationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StationBarometerChangeTest, AChangedBarometerIsPublishedOnlyWithFreshBarometerData) {
    const bool validReply = GetParam();
    TVpSimLoopData before = Steady(), after = Steady();
    after.Barometer = 29921; // 0.001 inHg more
    console.Weather().ScriptSequence({before, before, before, before, before, after});
    Connect();
    ASSERT_TRUE(clock.AdvanceUntil([this] { return !published.empty(); }, 10000));
    if (!validReply)
        console.SetReplyOverride("BARDATA", kInvalidBarData);
    RunSeconds(20);

    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Barometer changed, refreshing BarData"), 1) << log.Dump();
    EXPECT_EQ(CountOf("BARDATA"), 2);

    // The packet that brought the change is not published by the LOOP handler;
    // every later one is (the stream runs on until the BARDATA request can go out).
    const size_t received = static_cast<size_t>(log.Count("Received Live Sensor Data packet"));
    size_t fromLoop = 0, fromBarData = 0;
    for (size_t i = 0; i < published.size(); ++i) {
        if (std::lround(published[i].Barometer() * 1000) != 29921)
            continue;
        if (stacks[i].find("TStation.ReceiveLoopData(obj,TVpComCommandResult)") != std::string::npos)
            ++fromLoop;
        if (stacks[i].find("TStation.ReceiveBarData(obj,TVpComCommandResult,bool)") != std::string::npos) {
            ++fromBarData;
            EXPECT_NEAR(published[i].BarData.Bar, 29.921, 1e-4);
        }
    }
    EXPECT_EQ(fromLoop, received - 5 - 1);
    // A valid reply publishes the packet with its new reduction data, which the
    // packets after it keep; an invalid one publishes nothing and changes nothing.
    EXPECT_EQ(fromBarData, validReply ? 1u : 0u);
    // An invalid reply (a barometer not read yet) leaves the last valid data in use.
    EXPECT_NEAR(published.back().BarData.Bar, validReply ? 29.921 : 29.920, 1e-4);
    EXPECT_EQ(published.back().BarData.Elevation, static_cast<float>(console.Eeprom().Elevation()));
    EXPECT_EQ(station->Elevation, static_cast<float>(console.Eeprom().Elevation()));
    EXPECT_EQ(log.Count("Using new BarData"), validReply ? 2 : 1);
    EXPECT_EQ(log.Count("Console: BarData not valid, last BarData kept"), validReply ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Reply, StationBarometerChangeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Valid" : "Invalid"; });

// The console goes on answering BARDATA, but with a barometer it has not read:
// such replies do not count, so after half an hour the station's own data takes over.
TEST_F(StationTest,
       WithoutValidBarometerDataForHalfAnHourPacketsUseTheStationsOwnAndTheTwelveHourTemperature) {
    TVpSimLoopData hot = Steady();
    hot.TempOut = 904; // 90.4 F
    hot.HumOut = 50;
    console.Weather().Script(hot);
    Connect();
    RunSeconds(30);
    ASSERT_FALSE(published.empty());
    const float consoleVirtualTemp = published.back().BarData.VirtualTemp;
    ASSERT_NE(consoleVirtualTemp, 90.0f) << "the simulator must answer a virtual temperature of its own";

    console.SetReplyOverride("BARDATA", kInvalidBarData);
    RunUntil(At(12, 29, 0)); // 29 minutes after the last valid reply
    EXPECT_EQ(published.back().BarData.VirtualTemp, consoleVirtualTemp);

    RunUntil(At(12, 31, 0));
    EXPECT_GE(CountOf("BARDATA"), 3); // answered at 12:14:30 and 12:29:30
    const TLoop& own = published.back();
    EXPECT_EQ(own.BarData.VirtualTemp, 90.0f); // no twelve-hour history yet: the temperature now
    EXPECT_NEAR(own.BarData.Bar, 29.920, 1e-4);
    EXPECT_EQ(own.BarData.Elevation, static_cast<float>(console.Eeprom().Elevation()));
    EXPECT_TRUE(InRange(RangeBarometer, own.StationPressure));

    // The hourly sample at 13:00:01 holds 90.4 F; later packets at 80.4 F reduce
    // with the mean of the two (85).
    RunUntil(At(13, 5, 0));
    TVpSimLoopData cooler = hot;
    cooler.TempOut = 804;
    console.Weather().Script(cooler);
    RunSeconds(20);
    EXPECT_EQ(published.back().BarData.VirtualTemp, 85.0f);
}

// ---------------------------------------------------------------------------
// The console clock

struct TClockCase {
    const char* Name;
    uint8_t SyncTime;
    double ConsoleAheadS;
    int GetTimes;       // by 13:00:00: at start-up and at 12:59:15
    int Sets;           // SETTIME requests
    double AheadAfterS; // the console's lead afterwards
    std::vector<std::string> Logs;
    std::string Reply; // a GETTIME reply of the test's own, when not empty
};

class StationClockTest : public StationTest, public ::testing::WithParamInterface<TClockCase> {};

TEST_P(StationClockTest, KeepsTheConsoleClockWithinTwentySecondsOfItsTarget) {
    const TClockCase& c = GetParam();
    Settings().SyncTime = c.SyncTime;
    console.Weather().Script(Steady());
    console.SetConsoleTime(clock.NowLocal() + c.ConsoleAheadS / 86400.0);
    if (!c.Reply.empty())
        console.SetReplyOverride("GETTIME", c.Reply);

    // The method stack when the clock rule reports.
    std::string stack;
    static const char kRoutine = 0;
    TDiagnostic::Instance().AddListener(TDiagnostic::LevelsUpTo(9),
                                        TDiagnosticEvent(
                                            [&](TDiagnostic* d, TDiagnosticLevel, const std::string& m) {
                                                if (m.rfind("Console time", 0) == 0 && stack.empty())
                                                    stack = d->MethodStack();
                                            },
                                            &kRoutine));
    Connect();
    RunUntil(At(13, 0, 0));
    TDiagnostic::Instance().RemoveListenerRoutine(&kRoutine);

    EXPECT_EQ(CountOf("GETTIME"), c.GetTimes);
    EXPECT_EQ(CountOf("SETTIME"), c.Sets);
    EXPECT_EQ(console.Stats().TimesSet, static_cast<uint64_t>(c.Sets));
    EXPECT_NEAR((console.ConsoleTime() - clock.NowLocal()) * 86400.0, c.AheadAfterS, 2.0);
    for (const auto& text : c.Logs)
        EXPECT_TRUE(log.Has(text)) << text << "\n" << log.Dump();
    if (c.GetTimes > 0 && c.Reply.empty()) {
        EXPECT_NE(stack.find("TStation.ReceiveGetTime(obj, TVpComCommandResult);"), std::string::npos)
            << stack;
    }
}

namespace {
std::string GetTimeReply(int second, int minute, int hour, int day, int month, int yearSince1900,
                         bool goodCrc) {
    std::string data{static_cast<char>(second), static_cast<char>(minute), static_cast<char>(hour),
                     static_cast<char>(day),    static_cast<char>(month),  static_cast<char>(yearSince1900)};
    std::string block = TNumUtils::AppendCRC(data);
    if (!goodCrc)
        block.back() = static_cast<char>(block.back() ^ 0x5A);
    return "\x06" + block;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Rule, StationClockTest,
    ::testing::Values(
        TClockCase{"AheadWithinTheLead", 2, 35, 2, 0, 35, {"Console time is 35 seconds ahead of PC"}, ""},
        TClockCase{"TooFarAhead",
                   2,
                   55,
                   2,
                   1,
                   30,
                   {"Console time is 55 seconds ahead of PC", "Setting console time to a little ahead of PC"},
                   ""},
        TClockCase{"BehindWhenItShouldMatch",
                   1,
                   -21,
                   2,
                   1,
                   0,
                   {"Console time is 21 seconds behind PC", "Setting console time to match PC"},
                   ""},
        TClockCase{"BehindWithinTheLag", 3, -21, 2, 0, -21, {"Console time is 21 seconds behind PC"}, ""},
        TClockCase{"ShouldLag",
                   3,
                   0,
                   2,
                   1,
                   -30,
                   {"Console time exactly matches PC", "Setting console time to a little behind PC"},
                   ""},
        TClockCase{"NeverChecked", 0, 300, 0, 0, 300, {}, ""},
        // 30 February 2026 with a good CRC: reported, the clock left alone.
        TClockCase{"ImpossibleDate",
                   1,
                   300,
                   2,
                   0,
                   300,
                   {"Console: Console time is not a valid date and time; console clock left as it is"},
                   GetTimeReply(0, 0, 12, 30, 2, 126, true)},
        TClockCase{"BadCrc",
                   1,
                   300,
                   2,
                   0,
                   300,
                   {"Console: GetTime failed CRC check"},
                   GetTimeReply(0, 0, 12, 15, 6, 126, false)}),
    [](const auto& info) { return std::string(info.param.Name); });

// A PC that has not yet set its own clock from a time source (a Raspberry Pi just after
// boot) leaves the console clock alone, saying so once per check, and sets it at the
// first check after its clock is synchronised.
TEST_F(StationTest, LeavesTheConsoleClockAloneUntilThePcClockIsSynchronised) {
    Settings().SyncTime = 1;
    console.Weather().Script(Steady());
    console.SetConsoleTime(clock.NowLocal() + 300 / 86400.0);
    clock.SetSynchronised(false);
    Connect();
    RunUntil(At(12, 30, 0));
    EXPECT_EQ(CountOf("GETTIME"), 1);
    EXPECT_EQ(CountOf("SETTIME"), 0);
    EXPECT_EQ(log.Count("PC clock is not synchronised yet; console time left as it is"), 1) << log.Dump();
    EXPECT_FALSE(log.Has("Setting console time to match PC"));

    clock.SetSynchronised(true);
    RunUntil(At(13, 0, 0));
    EXPECT_EQ(CountOf("GETTIME"), 2);
    EXPECT_EQ(CountOf("SETTIME"), 1);
    EXPECT_EQ(log.Count("PC clock is not synchronised yet; console time left as it is"), 1);
    EXPECT_NEAR((console.ConsoleTime() - clock.NowLocal()) * 86400.0, 0.0, 2.0);
}

// ---------------------------------------------------------------------------
// Schedules

class StationScheduleTest : public StationTest, public ::testing::WithParamInterface<bool> {
protected:
    // Each due time got exactly one command of that word within 6 s after it
    // (the LOOP stream ends at its next packet first), and no other came. The
    // scheduler's beat counts rounded seconds, so a handler may run up to half
    // a second before its second.
    void ExpectAtDueTimes(const std::string& word, const std::vector<TDateTime>& dues) {
        std::vector<TDateTime> times;
        for (TDateTime t : TimesOf(word))
            if (t > At(12, 0, 20)) // the start-up requests come before
                times.push_back(t);
        EXPECT_EQ(times.size(), dues.size()) << word;
        for (TDateTime due : dues) {
            int n = 0;
            for (TDateTime t : times)
                n += (t - due) * 86400.0 > -0.5 && (t - due) * 86400.0 < 6.0;
            EXPECT_EQ(n, 1) << word << " due at " << Hms(due);
        }
    }
};

TEST_P(StationScheduleTest, PeriodicRequestsComeAtTheirWallClockTimes) {
    const bool useCalOff = GetParam();
    Settings().SyncTime = 1;
    Settings().BarometerUpdates = 60;
    Settings().UseCalOff = useCalOff;
    console.Weather().Script(Steady());
    Connect();
    RunUntil(At(13, 0, 0));

    std::vector<TDateTime> bar, rx, refresh;
    for (int m = 14; m < 60; m += 15)
        bar.push_back(At(12, m, 30));
    for (int m = 2; m < 60; m += 2)
        rx.push_back(At(12, m, 10));
    for (int m = 0; m < 60; ++m)
        if ((m + 1) % 15 != 0) // hh:14:50, hh:29:50, ... belong to the barometer data
            refresh.push_back(At(12, m, 50));
    ExpectAtDueTimes("BARDATA", bar);
    ExpectAtDueTimes("RXCHECK", rx);
    ExpectAtDueTimes("GETTIME", {At(12, 59, 15)});
    ExpectAtDueTimes(useCalOff ? "CALOFF" : "BARREAD", refresh);
    EXPECT_EQ(CountOf(useCalOff ? "BARREAD" : "CALOFF"), 0);
    EXPECT_EQ(rxChecks, 1 + 29);
}

INSTANTIATE_TEST_SUITE_P(Refresh, StationScheduleTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CalOff" : "BarRead"; });

// ---------------------------------------------------------------------------
// Reconnection

TEST_F(StationTest, ALostLinkEndsTheSchedulesAndAReconnectionKeepsTheStatistics) {
    console.Faults().DropAfter = 30;
    Settings().AprsCallsign = "N0CALL";
    TVpSimLoopData d = Steady();
    d.TempOut = 733;
    console.Weather().Script(d);
    Connect();
    ASSERT_TRUE(clock.AdvanceUntil([this] { return changes.size() == 2; }, 120000)) << log.Dump();
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(station->GetConnected());
    EXPECT_EQ(TScheduler::Instance().Count(), 0u);
    const int archiveReads = log.Count("Failed to open archive file");
    EXPECT_EQ(archiveReads, 1);

    RunSeconds(10);
    TStatsData stats;
    station->GetStats(&stats);
    EXPECT_NEAR(stats.Temp5MinAvg, 73.3, 1e-3);
    const std::string aprs = station->GetAprsString(); // with the settings' callsign
    EXPECT_EQ(aprs.rfind("N0CALL>APRS,TCPXX*:@", 0), 0u) << aprs;
    EXPECT_NE(aprs.find("t073"), std::string::npos) << aprs;

    const size_t before = published.size();
    Connect();
    EXPECT_EQ(log.Count("Failed to open archive file"), archiveReads); // the archive is read once per station
    station->GetStats(&stats);
    EXPECT_NEAR(stats.Temp5MinAvg, 73.3, 1e-3);
    RunSeconds(20);
    EXPECT_GT(published.size(), before);
    EXPECT_EQ(TScheduler::Instance().Count(), 4u);

    station->SetConnected(false);
    RunSeconds(1);
    EXPECT_EQ(changes.back(), false);
    EXPECT_EQ(TScheduler::Instance().Count(), 0u);
}

TEST_F(StationTest, WithoutStatisticsTheReportsAreEmptyAndAMissingRecordIsAFailedPrecondition) {
    MakeStation();
    EXPECT_EQ(station->GetAprsString(), "");
    EXPECT_EQ(station->GetVwsAprsString(), "");
    station->GetStats(nullptr);
    EXPECT_TRUE(log.Has("TStation.GetStats(PStatsData)")) << log.Dump();
    EXPECT_FALSE(station->GetConnected());
}

// ---------------------------------------------------------------------------
// Consoles that do not answer VER

class StationModelGuessTest : public StationTest,
                              public ::testing::WithParamInterface<std::pair<int8_t, const char*>> {};

TEST_P(StationModelGuessTest, TheFirstPacketNamesTheRevisionByItsTrendByte) {
    console.Faults().Reject = {"VER"};
    TVpSimLoopData d = Steady();
    d.BarTrend = GetParam().first;
    console.Weather().Script(d);
    Connect();
    RunSeconds(20);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(station->Version.Model, 0);
    EXPECT_EQ(station->Version.Date, 0);
    EXPECT_EQ(station->Version.Revision, GetParam().second);
    EXPECT_EQ(versions, 1);
}

INSTANTIATE_TEST_SUITE_P(Trend, StationModelGuessTest,
                         ::testing::Values(std::make_pair(int8_t{80}, "A"), std::make_pair(int8_t{0}, "B")),
                         [](const auto& info) {
                             return std::string("Trend") + std::to_string(info.param.first);
                         });

// ---------------------------------------------------------------------------
// Robustness

TEST_F(StationTest, TemperaturesFromBeforeALongBreakDoNotStandForTwelveHoursAgo) {
    TVpSimLoopData d = Steady();
    d.TempOut = 504;
    console.Weather().Script(d);
    Connect();
    RunUntil(At(13, 0, 30)); // the hourly sample: 50.4 F
    station->SetConnected(false);
    clock.Advance(13ull * 3600 * 1000); // the link stays down past twelve hours

    console.SetReplyOverride("BARDATA", kInvalidBarData);
    d.TempOut = 704;
    console.Weather().Script(d);
    published.clear();
    Connect();
    ASSERT_TRUE(clock.AdvanceUntil([this] { return !published.empty(); }, 30000));
    EXPECT_EQ(published.front().BarData.VirtualTemp, 70.0f); // not (70 + 50) / 2
}

struct TSetupBitsCase {
    const char* Name;
    std::string Reply;
    int Requests;
    float ClickSize;
    uint8_t ClockMode;
};

class StationSetupBitsTest : public StationTest, public ::testing::WithParamInterface<TSetupBitsCase> {};

TEST_P(StationSetupBitsTest, TheSetupBitsByteIsTakenOnlyWithAGoodCrc) {
    const TSetupBitsCase& c = GetParam();
    console.SetReplyOverride("EEBRD", c.Reply);
    console.Weather().Script(Steady());
    Connect();
    RunSeconds(20);
    EXPECT_EQ(CountOf("EEBRD"), c.Requests);
    EXPECT_FLOAT_EQ(station->SetupBits.ClickSize, c.ClickSize);
    EXPECT_EQ(station->SetupBits.ClockMode, c.ClockMode);
    EXPECT_FALSE(published.empty()); // the stream runs either way
}

namespace {
std::string SetupBitsReply(uint8_t bits, bool goodCrc) {
    std::string block = TNumUtils::AppendCRC(std::string(1, static_cast<char>(bits)));
    if (!goodCrc)
        block.back() = static_cast<char>(block.back() ^ 0x5A);
    return "\x06" + block;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Reply, StationSetupBitsTest,
    ::testing::Values(TSetupBitsCase{"MetricCollector", SetupBitsReply(0x11, true), 1, 0.007874016f, 1},
                      // Asked three times, then the rain stays undecoded (0) rather than mis-scaled.
                      TSetupBitsCase{"BadCrc", SetupBitsReply(0x11, false), 3, 0.0f, 255}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(StationTest, AStationWhoseLinkCannotBeMadeReportsItClosed) {
    TCommFactory::Set(nullptr); // no transport for any link
    MakeStation();
    station->SetConnected(true);
    RunSeconds(1);
    EXPECT_EQ(changes, std::vector<bool>{false});
    EXPECT_FALSE(station->GetConnected());
    EXPECT_EQ(TScheduler::Instance().Count(), 0u);
}
