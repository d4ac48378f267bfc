// The alarms attached to the whole shell, in virtual time against the in-process console
// simulator: a packet trips the frost alarm into the log and the status bar, a console
// that goes quiet trips "data stopped", the reception counters feed the reception alarm,
// and the failed uploads of Weather Underground and of every other network are counted
// as tries.
#include "ScratchDataFolder.h"
#include "TestDoubles.h"
#include "VirtualTime.h"

#include "uAlarms.h"
#include "uCommVpSim.h"
#include "uSettings.h"
#include "uShell.h"
#include "uVpSimConsole.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// Fixture that runs a whole shell on virtual time, with the simulated console in place of a real
// link. The constructor prepares the console and the shared settings, a test then adds its own
// settings and faults, and only after that calls Start, so the shell comes up with all of them in
// place.
class ShellAlarmsTest : public VirtualTimeTest {
protected:
    ShellAlarmsTest() {
        console.Options().LoopIntervalMs = 2000;
        // The simulator's archive starts empty, so the records a test later relies on are made
        // during its own run.
        console.Archive().Clear();
        TCommVpSim::InstallFactory(console);
        TSettings& s = TSettings::Instance();
        s.AutoConnect = true;
        s.ComMode = 0;
    }
    // Members are destroyed only after this body has run, so the shell is dropped by hand first.
    // Otherwise it would still exist when the factory it was started with is taken away.
    ~ShellAlarmsTest() override {
        shell.reset();
        TCommFactory::Set(nullptr);
    }
    // Kept out of the constructor because settings and console faults must be set first. The
    // packet counter is hooked up before FormCreate, so even the first packet is counted.
    void Start() {
        shell = std::make_unique<TShell>();
        shell->OnLoop = TEvent<TShell*, const TLoop*>([this](TShell*, const TLoop*) { ++packets; });
        shell->FormCreate();
    }

    TScratchDataFolder folder{"brevio-shell-alarms"};
    TVpSimConsole console;
    std::unique_ptr<TShell> shell;
    int packets = 0;
};

TEST_F(ShellAlarmsTest, APacketTripsFrostAndAQuietConsoleTripsDataStopped) {
    TSettings& s = TSettings::Instance();
    s.FrostEnabled = true;
    s.FrostBelow = 200; // above anything the simulator makes
    s.DataStoppedEnabled = true;
    s.DataStoppedMinutes = 3;
    Start();
    // The wait ends on the first packet and the alarm is checked with no further time allowed, so
    // frost has to be judged as the packet comes in.
    ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= 1; }, 60000, 100)) << log.Dump();
    EXPECT_TRUE(shell->Alarms().Active(TAlarmId::Frost));
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "Alarm: Frost: "));
    EXPECT_NE(shell->View().StatusMessage.find("Alarm: Frost: "), std::string::npos)
        << shell->View().StatusMessage;

    // From here on only the fault changes. The ten-minute limit leaves ample room for the three
    // quiet minutes the alarm needs.
    console.Faults().Silent = true;
    ASSERT_TRUE(
        clock.AdvanceUntil([&] { return shell->Alarms().Active(TAlarmId::DataStopped); }, 10 * 60000, 1000))
        << log.Dump();
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "Alarm: Data stopped: no packet for 3"));
    // Lifting the fault is all the help given: the test makes no reconnect call, so the shell must
    // get the data going again by itself.
    console.Faults().Silent = false;
    ASSERT_TRUE(
        clock.AdvanceUntil([&] { return !shell->Alarms().Active(TAlarmId::DataStopped); }, 15 * 60000, 1000))
        << log.Dump();
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Info, "Alarm: Data back"));
    EXPECT_NE(shell->View().StatusMessage.find("Alarm: Data back"), std::string::npos)
        << shell->View().StatusMessage;
    // The log was never cleared, so this count spans the whole test. Readings stay under the limit
    // of 200 throughout, yet the later packets must add no second warning.
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "Alarm: Frost: ")) << "frost is latched";
}

TEST_F(ShellAlarmsTest, TheReceptionCountersFeedTheReceptionAlarm) {
    TSettings& s = TSettings::Instance();
    s.ReceptionEnabled = true;
    // The share is a percentage, so even perfect reception of 100 lies below 101 and trips the
    // alarm.
    s.ReceptionBelow = 101; // any share of packets at all
    Start();
    ASSERT_TRUE(
        clock.AdvanceUntil([&] { return shell->Alarms().Active(TAlarmId::Reception); }, 10 * 60000, 1000))
        << log.Dump();
    // The alarm's Value is the measured share itself. A zero here would mean that it tripped
    // without any packets having been counted.
    const double share = shell->Alarms().ActiveAlarms().at(0).Value;
    EXPECT_GT(share, 0);
    EXPECT_LE(share, 100);
    EXPECT_EQ(shell->Alarms().ReceptionSource(), TReceptionWatch::TSource::RxCheck);
}

TEST_F(ShellAlarmsTest, AConsoleThatDoesNotAnswerRxCheckFeedsTheReceptionAlarmFromItsArchiveRecords) {
    // Set before Start, so the shell meets the refusal from its very first request.
    console.Faults().Reject.insert("RXCHECK");
    TSettings& s = TSettings::Instance();
    s.ReceptionEnabled = true;
    s.ReceptionBelow = 101; // any share of packets at all
    Start();
    ASSERT_TRUE(
        clock.AdvanceUntil([&] { return shell->Alarms().Active(TAlarmId::Reception); }, 15 * 60000, 1000))
        << log.Dump();
    EXPECT_EQ(shell->Alarms().ReceptionSource(), TReceptionWatch::TSource::Archive);
    // The simulated transmitter misses nothing: its records hold what it sent, give or
    // take the one packet at the interval's edge.
    const double share = shell->Alarms().ActiveAlarms().at(0).Value;
    EXPECT_GE(share, 99);
    EXPECT_LE(share, 100);
    // Counters still at zero show that the share above cannot have come from RXCHECK.
    EXPECT_EQ(shell->CurReception().Received, 0) << "the console answered RXCHECK after all";
}

TEST_F(ShellAlarmsTest, FailedWundergroundUploadsCountAsTriesAndASuccessClears) {
    // Must exist before Start, so that the getters the shell asks for are fakes.
    THttpFactoryScope http;
    TSettings& s = TSettings::Instance();
    s.WunderEnabled = true;
    s.WunderId = "KXYZ12";
    s.WunderPassword = "wu-pw";
    s.WunderFrequency = 60000;
    s.UploadWunderEnabled = true;
    s.UploadWunderAfter = 3;
    Start();
    // Each upload fails as it starts; the alarm trips at the third.
    size_t answered = 0;
    // Serves as both the wait's condition and the server. A request is new when StartedUrls has
    // outgrown answered: at size 1 against 0 it fails once, and the next poll sees 1 against 1 and
    // does nothing. The count is stored before Fail, so a request started from within that call
    // would still be noticed.
    auto failUploads = [&] {
        TFakeHttpGet* g = http.Last();
        if (g && g->StartedUrls.size() > answered) {
            answered = g->StartedUrls.size();
            g->Fail("Connection refused");
        }
        return shell->Alarms().Active(TAlarmId::UploadWunder);
    };
    ASSERT_TRUE(clock.AdvanceUntil(failUploads, 30 * 60000, 1000)) << log.Dump();
    const std::vector<TAlarmEvent> active = shell->Alarms().ActiveAlarms();
    // Stops the test here on an empty list, since active[0] would then be undefined.
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].Value, 3);
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "Alarm: Weather Underground uploads failing: 3 tries"));
    EXPECT_EQ(answered, 3u) << "a try counted twice or not at all";

    // The next upload succeeds: the count is back to nothing and the alarm clears.
    auto succeed = [&] {
        // answered carries on from 3, so the first request to get this reply is the fourth.
        TFakeHttpGet* g = http.Last();
        if (g && g->StartedUrls.size() > answered) {
            answered = g->StartedUrls.size();
            g->Answer("success\n");
        }
        return !shell->Alarms().Active(TAlarmId::UploadWunder);
    };
    ASSERT_TRUE(clock.AdvanceUntil(succeed, 10 * 60000, 1000)) << log.Dump();
    EXPECT_EQ(
        1, log.Count(TDiagnosticLevel::Info, "Alarm: Weather Underground uploads failing: 0 tries, cleared"));
    // Checked last, so it covers the messages of the failures as well as those of the success.
    EXPECT_EQ(0, log.Count("wu-pw"));
}

// Each network refuses (its server down: 503, or no connection at all) three times,
// then takes the upload: the alarm trips at the third refusal, names the network, and
// the accepted upload clears it.
TEST_F(ShellAlarmsTest, EveryOtherNetworksFailedUploadsTripTheUploadAlarmNamingIt) {
    struct TCase {
        // Also the name expected inside the alarm text, so it must match the shell's spelling
        // exactly.
        const char* Name;
        std::function<void(TSettings&)> Setup;
        int AcceptStatus;
        const char* AcceptBody;
    };
    const TCase cases[] = {
        {"PWSweather",
         [](TSettings& s) {
             s.PwsEnabled = true;
             s.PwsId = "KPWS1";
             s.PwsPassword = "pws-pw";
         },
         200, "Data Logged and posted in METAR mirror."},
        {"AWEKAS",
         [](TSettings& s) {
             s.AwekasEnabled = true;
             s.AwekasUser = "anne";
             s.AwekasPassword = "aw-pw";
         },
         200, R"({"status":2,"authentication":1,"minuploadtime":300})"},
        {"Windy",
         [](TSettings& s) {
             s.WindyEnabled = true;
             s.WindyStationId = "f07f453a";
             s.WindyPassword = "windy-pw";
         },
         200, "OK"},
        {"OpenWeatherMap",
         [](TSettings& s) {
             s.OwmEnabled = true;
             s.OwmStationId = "5ed21a12cca8ce0001f1aef1";
             s.OwmApiKey = "owm-key";
         },
         204, ""},
        {"WeatherCloud",
         [](TSettings& s) {
             s.WcloudEnabled = true;
             s.WcloudId = "0123456789abcdef";
             s.WcloudKey = "wc-key";
         },
         200, ""},
        {"WOW-BE",
         [](TSettings& s) {
             s.WowBeEnabled = true;
             s.WowBeSiteId = "9a1b2c3d-0000-4000-8000-123456789abc";
             s.WowBeAuthKey = "wow-key";
         },
         200, ""},
        {"Custom push",
         [](TSettings& s) {
             s.CustomEnabled = true;
             s.CustomUrl = "http://127.0.0.1:9/push?t={tempf}";
         },
         200, "ok"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // One scope per case, so Made lists only the getters of the network under test.
        THttpFactoryScope http;
        TSettings& s = TSettings::Instance();
        // The settings object is shared by all cases. A network left on from an earlier case would
        // upload too and spoil the count of tries.
        for (bool TSettings::*on :
             {&TSettings::PwsEnabled, &TSettings::AwekasEnabled, &TSettings::WindyEnabled,
              &TSettings::OwmEnabled, &TSettings::WcloudEnabled, &TSettings::WowBeEnabled,
              &TSettings::CustomEnabled})
            s.*on = false;
        c.Setup(s);
        s.UploadNetworksEnabled = true;
        s.UploadNetworksAfter = 3;
        log.Messages.clear();
        Start();
        // The network's requests, answered as they start: refused until `refusals` ran out.
        std::map<TFakeHttpGet*, size_t> answered;
        int refusals = 3, tries = 0;
        // Both waits below call this and share its counters, so the second wait goes on where the
        // first stopped, with the refusals used up.
        auto serve = [&] {
            for (TFakeHttpGet* g : http.Made) {
                if (g->StartedUrls.size() <= answered[g])
                    continue;
                answered[g] = g->StartedUrls.size();
                ++tries;
                if (refusals > 0) {
                    --refusals;
                    // Tested after the decrement, so 3 refusals run 2, 1, 0: no connection, then
                    // 503, then no connection. Both kinds of failure must add to the same count.
                    if (refusals % 2 == 0) {
                        g->Fail("Connection refused");
                    } else {
                        g->Status = 503;
                        g->Answer("Service Unavailable");
                    }
                } else {
                    // Set on every accepted upload, because the same getter may still hold the 503
                    // of an earlier refusal.
                    g->Status = c.AcceptStatus;
                    g->Answer(c.AcceptBody);
                }
            }
        };
        ASSERT_TRUE(clock.AdvanceUntil(
            [&] {
                serve();
                return shell->Alarms().Active(TAlarmId::UploadNetworks);
            },
            60 * 60000, 1000))
            << log.Dump();
        EXPECT_EQ(tries, 3) << "tripped before the third refusal or after it";
        const std::string trip = std::string("Alarm: Uploads failing (") + c.Name + "): 3 tries";
        EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, trip)) << log.Dump();
        ASSERT_TRUE(clock.AdvanceUntil(
            [&] {
                serve();
                return !shell->Alarms().Active(TAlarmId::UploadNetworks);
            },
            60 * 60000, 1000))
            << log.Dump();
        // Three refusals and one accepted upload: a single success must be enough to clear the
        // alarm.
        EXPECT_EQ(tries, 4);
        EXPECT_EQ(1, log.Count(TDiagnosticLevel::Info,
                               std::string("Alarm: Uploads failing (") + c.Name + "): 0 tries, cleared"))
            << log.Dump();
        // The shell goes before the HTTP scope of this round ends, and the next case starts with a
        // new one.
        shell.reset();
    }
}

} // namespace
