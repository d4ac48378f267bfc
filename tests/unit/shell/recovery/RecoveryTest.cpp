// Connection recovery (lamps, the reconnect ladder, the USB restart) and the
// WeatherLink runner (schedule, the order of a run, waiting without blocking).
#include "../aprs/ShellTestSupport.h"
#include "BrevioVersion.h"
#include "uDataFolder.h"
#include "uRecovery.h"

#include <set>

using namespace shelltest;

namespace {

class RecoveryTest : public ShellTest {
protected:
    RecoveryTest() {
        recovery = std::make_unique<TConnectionRecovery>(host, settings);
        host.OnConnectionChanged = [this] { recovery->StationConnectionChanged(); };
        TDiagnostic::Instance().AddListener(TDiagnostic::LevelsUpTo(7), Bind<&RecoveryTest::Logged>(this));
        settings.WLLocation = work.File("WeatherLink/WeatherLink");
        std::filesystem::create_directories(work.File("WeatherLink"));
        MakeExecutable(settings.WLLocation);
    }
    ~RecoveryTest() override {
        TDiagnostic::Instance().RemoveListenerRoutine(RoutineOf<&RecoveryTest::Logged>());
    }
    void Logged(TDiagnostic*, TDiagnosticLevel, const std::string& message) {
        timeline.push_back("log:" + message);
    }

    // The connection is lost without the user asking: the station reports it.
    void LoseConnection() {
        host.Connected = false;
        recovery->StationConnectionChanged();
    }
    std::string LastWarning() const {
        for (auto it = log.Messages.rbegin(); it != log.Messages.rend(); ++it)
            if (it->Level == TDiagnosticLevel::Warning)
                return it->Text;
        return std::string();
    }
    size_t Count(const std::string& kind) const {
        size_t n = 0;
        for (const auto& c : runner.Calls)
            n += c.Kind == kind;
        return n;
    }

    std::unique_ptr<TConnectionRecovery> recovery;
};

TEST_F(RecoveryTest, LampsAndCaptionFollowTheConnection) {
    const struct {
        bool Connected, AprsEnabled;
        TLampColor Connection, Aprs;
        const char* Caption;
    } cases[] = {
        {true, true, TLampColor::Lime, TLampColor::Green, "Disconnect"},
        {true, false, TLampColor::Lime, TLampColor::Red, "Disconnect"}, // APRS lamp left as it was
        {false, true, TLampColor::Green, TLampColor::Gray, "Connect"},
    };
    for (const auto& c : cases) {
        host.View().AprsLamp = TLampColor::Red;
        host.Connected = c.Connected;
        host.UserDisconnected = true;
        settings.AprsEnabled = c.AprsEnabled;
        recovery->StationConnectionChanged();
        EXPECT_EQ(host.View().ConnectionLamp, c.Connection);
        EXPECT_EQ(host.View().AprsLamp, c.Aprs);
        EXPECT_EQ(host.View().ConnectCaption, c.Caption);
    }
}

TEST_F(RecoveryTest, RetriesClimbTheLadderUpTo300Seconds) {
    host.Connected = true;
    const struct {
        int Delay;
        const char* Text;
    } ladder[] = {
        {5, "5 seconds"},   {10, "10 seconds"}, {15, "15 seconds"}, {30, "30 seconds"},
        {45, "45 seconds"}, {60, "1 minutes"},  {120, "2 minutes"}, {180, "3 minutes"},
        {240, "4 minutes"}, {300, "5 minutes"}, {300, "5 minutes"}, {300, "5 minutes"},
    };
    for (const auto& step : ladder) {
        SCOPED_TRACE(step.Delay);
        const int clicks = host.ConnectClicks;
        host.RecreateStation = false;
        LoseConnection();
        EXPECT_EQ(recovery->ReconnectDelay(), step.Delay);
        EXPECT_TRUE(host.RecreateStation);
        EXPECT_EQ(LastWarning(),
                  std::string("Connection interrupted, will try to reconnect in ") + step.Text);
        clock.Advance(step.Delay * 1000ull - 20);
        EXPECT_EQ(host.ConnectClicks, clicks);
        clock.Advance(20);
        EXPECT_EQ(host.ConnectClicks, clicks + 1); // the new station fails again: next step
        EXPECT_TRUE(log.Has("Trying to reconnect interrupted connecction"));
        EXPECT_FALSE(recovery->ReconnectPending());
    }
    recovery->DataReceived(); // a LOOP packet starts the ladder afresh
    LoseConnection();
    EXPECT_EQ(recovery->ReconnectDelay(), 5);
}

TEST_F(RecoveryTest, UsbDeviceIsRestartedOncePerRunOfFailures) {
    settings.ComUsbFix = true;
    settings.ComUsbDevice = "USB\\vid_10c4&Pid_ea60";
    std::filesystem::create_directories(work.File("bin"));
    MakeExecutable(work.File("bin/Usbcycler")); // beside the program
    std::filesystem::create_directories(work.File("data"));
    TDataFolder::SetDataFolder(work.File("data"));
    LoseConnection();
    TDataFolder::SetDataFolder(std::string());
    EXPECT_EQ(LastWarning(), "Connection interrupted, restarting the console's USB device");
    ASSERT_EQ(runner.Calls.size(), 1u);
    EXPECT_EQ(runner.Calls[0].Kind, "Start");
    EXPECT_EQ(runner.Calls[0].File, work.File("bin/Usbcycler"));
    EXPECT_EQ(runner.Calls[0].Args, std::vector<std::string>{"USB\\vid_10c4&Pid_ea60"});
    EXPECT_EQ(runner.Calls[0].WorkingDir, work.File("data") + "/");
    EXPECT_EQ(runner.Calls[0].Show, TShowMode::Hidden);
    clock.Advance(5000);
    EXPECT_EQ(host.ConnectClicks, 1);

    LoseConnection();
    EXPECT_EQ(LastWarning(), "Connection interrupted, will try to reconnect in 10 seconds");
    EXPECT_EQ(runner.Calls.size(), 1u);

    recovery->DataReceived();
    runner.StartResult = false; // a helper that cannot start does not stop the retry
    LoseConnection();
    EXPECT_EQ(runner.Calls.size(), 2u);
    clock.Advance(5000);
    EXPECT_EQ(host.ConnectClicks, 2);
}

TEST_F(RecoveryTest, NoRetriesAfterTheUserDisconnectedOrOnceConnectedAgain) {
    host.UserDisconnected = true;
    LoseConnection();
    EXPECT_FALSE(recovery->ReconnectPending());
    EXPECT_FALSE(host.RecreateStation);
    clock.Advance(600000);
    EXPECT_EQ(host.ConnectClicks, 0);

    host.UserDisconnected = false;
    LoseConnection();
    EXPECT_TRUE(recovery->ReconnectPending());
    host.Connected = true; // connected by hand before the retry
    recovery->StationConnectionChanged();
    EXPECT_FALSE(recovery->ReconnectPending());
    clock.Advance(600000);
    EXPECT_EQ(host.ConnectClicks, 0);

    LoseConnection();
    recovery->CancelReconnect(); // the window closes
    clock.Advance(600000);
    EXPECT_EQ(host.ConnectClicks, 0);
}

TEST_F(RecoveryTest, NothingHappensWithoutAStation) {
    host.HasStation = false;
    recovery->StationConnectionChanged();
    EXPECT_FALSE(recovery->ReconnectPending());
    EXPECT_EQ(host.View().ConnectCaption, "Connect");
    EXPECT_EQ(recovery->ReconnectDelay(), 0);
}

// ---- WeatherLink ----

TEST_F(RecoveryTest, TheScheduleRunsWeatherLinkOnItsMinutesOfTheLocalDay) {
    TEnvScope zone("TZ", "XXX-5:45"); // local midnight falls on 18:15 UTC
    runner.AutoEndMs = 40000;
    const struct {
        int Frequency, Offset;
        std::set<int> Minutes;
    } cases[] = {
        {480, 0, {0, 480, 960}},
        {480, 30, {30, 510, 990}},
        {480, 480, {}}, // an offset not below the frequency never matches
        {0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Offset);
        runner.Calls.clear();
        settings.WLFrequency = c.Frequency;
        settings.WLOffset = c.Offset;
        for (int s = 0; s < 86400; ++s) {
            clock.Advance(1000);
            recovery->WeatherLinkSchedule();
        }
        clock.Advance(60000); // the last run ends
        std::set<int> minutes;
        for (const auto& call : runner.Calls) {
            EXPECT_EQ(call.Kind, "StartWatched");
            minutes.insert(LocalSecondOfDay(call.LocalTime) / 60);
        }
        EXPECT_EQ(minutes, c.Minutes);
        EXPECT_EQ(runner.Calls.size(), c.Minutes.size());
    }
}

TEST_F(RecoveryTest, ARunDisconnectsWaitsWithoutBlockingThenReconnects) {
    const struct {
        const char* Name;
        bool Starts;
        bool Finished; // the program ended (else the 120 s passed)
        const char* End;
    } cases[] = {
        {"ends", true, true, "ended"},
        {"times out", true, false, "timed out"},
        {"cannot start", false, false, nullptr},
    };
    const std::string waiting =
        std::string(BREVIO_PRODUCT_NAME) + " - Waiting for WeatherLink to download archive";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        timeline.clear();
        runner.Calls.clear();
        runner.StartResult = c.Starts;
        host.Connected = true;
        host.ConnectClicks = 0;
        host.View().Caption = "Brevio station";
        bool done = false;
        recovery->RunWeatherLink([&] {
            done = true;
            timeline.push_back("done");
        });
        ASSERT_EQ(runner.Calls.size(), 1u);
        EXPECT_EQ(runner.Calls[0].File, settings.WLLocation);
        EXPECT_EQ(runner.Calls[0].Args, std::vector<std::string>{"-d"});
        EXPECT_EQ(runner.Calls[0].WorkingDir, work.File("WeatherLink/"));
        EXPECT_EQ(runner.Calls[0].Show, TShowMode::Minimized);
        EXPECT_EQ(runner.Calls[0].TimeoutMs, 120000u);
        EXPECT_EQ(runner.Calls[0].CaptionAtStart, waiting);
        if (c.Starts) {
            // The program carries on meanwhile; nothing talks to the console.
            EXPECT_TRUE(recovery->WeatherLinkRunning());
            EXPECT_EQ(host.View().Caption, waiting);
            clock.Advance(60000);
            EXPECT_EQ(host.ConnectClicks, 0);
            EXPECT_FALSE(recovery->ReconnectPending());
            EXPECT_FALSE(done);
            runner.EndProgram(c.Finished);
        }
        EXPECT_EQ(host.View().Caption, "Brevio station");
        clock.Advance(499);
        EXPECT_EQ(host.ConnectClicks, 0);
        clock.Advance(1);
        EXPECT_EQ(host.ConnectClicks, 1);
        EXPECT_TRUE(done);
        EXPECT_FALSE(recovery->WeatherLinkRunning());

        std::vector<std::string> expected = {"log:Disconnecting so WeatherLink can be run",
                                             "SetStationConnected(false)",
                                             "log:Running WeatherLink to download archive data from console",
                                             "StartWatched:" + settings.WLLocation + " [-d]"};
        if (c.End)
            expected.push_back(c.End);
        expected.insert(expected.end(), {"log:WeatherLink finished", "ConnectClick", "done"});
        EXPECT_EQ(timeline, expected);
        host.Connected = true;
        recovery->StationConnectionChanged();
        clock.Advance(200000); // past the schedule's gap before the next case
    }
}

TEST_F(RecoveryTest, ARunWhileNotConnectedNeitherDisconnectsNorConnects) {
    for (bool hasStation : {true, false}) { // no station: the download before the first connect
        SCOPED_TRACE(hasStation);
        timeline.clear();
        host.HasStation = hasStation;
        host.Connected = false;
        bool done = false;
        recovery->RunWeatherLink([&] { done = true; });
        runner.EndProgram(true);
        clock.Advance(1000);
        EXPECT_TRUE(done);
        const std::vector<std::string> expected = {
            "log:Running WeatherLink to download archive data from console",
            "StartWatched:" + settings.WLLocation + " [-d]", "ended", "log:WeatherLink finished"};
        EXPECT_EQ(timeline, expected);
        EXPECT_EQ(host.ConnectClicks, 0);
    }
}

TEST_F(RecoveryTest, AMissingProgramOrAStationThatWillNotLetGoStartsNothing) {
    host.RefuseDisconnect = true;
    bool done = false;
    recovery->RunWeatherLink([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(runner.Calls.empty());
    EXPECT_FALSE(recovery->WeatherLinkRunning());

    // A bare name is a program to look up beside us or on the search path; one
    // planted in the working folder does not count.
    MakeExecutable(work.File("planted-weatherlink"));
    for (const std::string& location :
         {work.File("none/WeatherLink"), work.File("WeatherLink/"), std::string("planted-weatherlink")}) {
        log.Messages.clear();
        settings.WLLocation = location;
        done = false;
        clock.Advance(1000);
        recovery->RunWeatherLink([&] { done = true; });
        EXPECT_TRUE(done);
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Cannot find WeatherLink application file"), 1);
        EXPECT_TRUE(runner.Calls.empty());
        EXPECT_FALSE(recovery->WeatherLinkRunning());
        EXPECT_EQ(recovery->LastWeatherLinkTick(),
                  clock.TickCount()); // the schedule waits before trying again
    }
}

TEST_F(RecoveryTest, AReconnectDueDuringTheRunWaitsForItsEnd) {
    LoseConnection(); // retry in 5 s
    recovery->RunWeatherLink();
    clock.Advance(30000);
    EXPECT_EQ(host.ConnectClicks, 0);
    runner.EndProgram(true);
    clock.Advance(500);
    EXPECT_EQ(host.ConnectClicks, 1);
    EXPECT_EQ(log.Count("Trying to reconnect interrupted connecction"), 1);
}

TEST_F(RecoveryTest, ASecondRequestDuringARunWaitsForIt) {
    host.Connected = false;
    std::vector<int> done;
    recovery->RunWeatherLink([&] { done.push_back(1); });
    recovery->RunWeatherLink([&] { done.push_back(2); });
    EXPECT_EQ(runner.Calls.size(), 1u);
    EXPECT_TRUE(done.empty());
    runner.EndProgram(true);
    clock.Advance(500);
    EXPECT_EQ(done, (std::vector<int>{1, 2}));
}

TEST_F(RecoveryTest, ARunnerThatNeverReportsDoesNotHoldTheConsoleForever) {
    recovery->RunWeatherLink();
    clock.Advance(125000 + 500);
    EXPECT_FALSE(recovery->WeatherLinkRunning());
    EXPECT_EQ(host.ConnectClicks, 1);
}

} // namespace

// Two programs on one data logger knock each other off at every connect: said once, after
// the third short link in a row; links that last, or one short link now and then, say nothing.
TEST_F(RecoveryTest, ALoggerThatClosesAgainAndAgainRightAfterConnectingIsPointedOutOnce) {
    const auto link = [this](uint64_t lastsMs) {
        host.Connected = true;
        recovery->StationConnectionChanged();
        clock.Advance(lastsMs);
        LoseConnection();
        clock.Advance(recovery->ReconnectDelay() * 1000ull);
    };
    const std::string said = "another program is probably using the data logger";
    link(5000);
    link(40000); // a link that lasted starts the count again
    link(5000);
    link(20000);
    EXPECT_EQ(log.Count(said), 0) << log.Dump();
    link(29000);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, said), 1) << log.Dump();
    EXPECT_EQ(log.Count("closed the link 3 times in a row within 30 seconds"), 1) << log.Dump();
    for (int i = 0; i < 5; ++i)
        link(3000);
    EXPECT_EQ(log.Count(said), 1);
    // Every link here came up.
    EXPECT_EQ(log.Count("had not come up"), 0) << log.Dump();
}

// A connection that never came up is not reported as interrupted without saying so.
TEST_F(RecoveryTest, ALinkThatNeverCameUpIsSaidToHaveNeverComeUp) {
    host.Connected = false;
    recovery->StationConnectionChanged();
    EXPECT_EQ(LastWarning(), "Connection interrupted, will try to reconnect in 5 seconds");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "The link had not come up"), 1) << log.Dump();
    host.Connected = true;
    recovery->StationConnectionChanged();
    LoseConnection();
    EXPECT_EQ(log.Count("The link had not come up"), 1) << log.Dump();
}

// A station that is up again at once (before the announced retry) is said to be, after the
// line that announced the retry.
TEST_F(RecoveryTest, AReconnectBeforeTheAnnouncedRetryIsSaid) {
    host.Connected = true;
    recovery->StationConnectionChanged();
    clock.Advance(60000);
    LoseConnection();
    EXPECT_EQ(LastWarning(), "Connection interrupted, will try to reconnect in 5 seconds");
    clock.Advance(2);
    host.Connected = true;
    recovery->StationConnectionChanged();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "(Connected again 2 ms after the loss, before the retry"), 1)
        << log.Dump();
    EXPECT_FALSE(recovery->ReconnectPending());
    // A connect made by the retry itself says nothing of the kind.
    clock.Advance(60000);
    LoseConnection();
    clock.Advance(recovery->ReconnectDelay() * 1000ull);
    host.Connected = true;
    recovery->StationConnectionChanged();
    EXPECT_EQ(log.Count("(Connected again"), 1) << log.Dump();
}
