// The alarms in virtual time: every alarm with a threshold trips at it (after its
// duration), stays active inside its clear distance, clears past it, and is not told
// again within its latch time; then the alarms that need time of their own (data
// stopped, the three-hour barometer change), the user's units, the record hook, and
// what reaches the e-mail and program seams.
#include "../files/ShellFakes.h"
#include "uAlarmActions.h"
#include "uAlarms.h"
#include "uArchiveSeed.h"
#include "uMailSender.h"
#include "uProcessRunner.h"
#include "uValueServer.h"
#include "uVpRecords.h"
#include "uVpSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

using namespace shellfakes;

namespace {

// A loop whose readings trip nothing.
TLoop CalmLoop() {
    TLoop l;
    l.Sensors.TempOut = 60;
    l.Sensors.TempIn = 70;
    l.Sensors.Barometer = 30.0f;
    l.Sensors.WindSpeed = 5;
    l.Console.Voltage = 4.5f;
    l.Console.RainRate = 0;
    l.Console.RainDay = 0;
    l.Console.BatteryStatus = 0;
    return l;
}

class AlarmsTest : public VirtualTimeTest {
protected:
    AlarmsTest() : settings(dir.File("Tolvane.ini")), alarms(host, settings) {
        host.Stats.WindGust10MinHi = 5;
        // The unit texts come from the label file (the settings store loaded the data folder's).
        TValueServer::Instance().Load(
            (std::filesystem::path(BREVIO_FIXTURES) / ".." / ".." / "data" / "English.ini").string());
    }

    // Gives the alarm its value, in the user's units, the way the shell would.
    void Feed(TAlarmId id, double v) {
        TLoop l = CalmLoop();
        const float f = static_cast<float>(v);
        switch (id) {
        case TAlarmId::ConsoleBattery:
            l.Console.Voltage = f;
            break;
        case TAlarmId::TransmitterBattery:
            l.Console.BatteryStatus = v >= 1 ? 0x01 : 0;
            break;
        case TAlarmId::TempOutHigh:
        case TAlarmId::TempOutLow:
        case TAlarmId::Frost:
            l.Sensors.TempOut = f;
            break;
        case TAlarmId::TempInHigh:
        case TAlarmId::TempInLow:
            l.Sensors.TempIn = f;
            break;
        case TAlarmId::WindSpeed:
            l.Sensors.WindSpeed = f;
            break;
        case TAlarmId::WindGust:
            host.Stats.WindGust10MinHi = f;
            break;
        case TAlarmId::RainRate:
            l.Console.RainRate = f;
            break;
        case TAlarmId::RainToday:
            l.Console.RainDay = f;
            break;
        case TAlarmId::RainStart:
            l.Console.RainRate = v >= 1 ? 0.1f : 0.0f;
            break;
        case TAlarmId::BaroHigh:
        case TAlarmId::BaroLow:
            l.Sensors.Barometer = f;
            break;
        case TAlarmId::Reception: {
            // A thousand packets since the reading before, v % of them received.
            TRxCheck cur;
            cur.Received = static_cast<int32_t>(std::lround(v * 10));
            cur.Missed = 1000 - cur.Received;
            alarms.ReceptionCounters(TRxCheck{}, cur);
            alarms.Check();
        }
            return;
        case TAlarmId::History:
            alarms.HistoryFailing = [v] { return v >= 1; };
            alarms.Check();
            return;
        case TAlarmId::DiskFull:
            alarms.DiskFreeMb = [v] { return std::optional<double>(v); };
            alarms.Check();
            return;
        case TAlarmId::UploadWunder:
        case TAlarmId::UploadCwop:
        case TAlarmId::UploadMqtt:
        case TAlarmId::UploadNetworks:
            alarms.UploadFailures = [id, v](TAlarmId asked) {
                return TAlarms::TTryCounts{{"", asked == id ? static_cast<int>(v) : 0}};
            };
            alarms.Check();
            return;
        default:
            FAIL() << "no feed for " << AlarmDefOf(id).Key;
        }
        alarms.LoopReceived(l);
    }

    int Trips(TAlarmId id) const {
        return log.Count(TDiagnosticLevel::Warning, std::string("Alarm: ") + AlarmDefOf(id).Name);
    }
    int Clears(TAlarmId id) const {
        return log.Count(TDiagnosticLevel::Info, std::string("Alarm: ") + AlarmDefOf(id).Name);
    }

    TWorkDir dir;
    TSettings settings;
    TLoopHost host;
    TAlarms alarms;
};

struct TRow {
    TAlarmId Id;
    double Near;                  // just short of the threshold
    double At;                    // the threshold itself
    std::optional<double> Inside; // back past the threshold but within the clear distance
    double Clear;                 // past the clear distance
};

// Thresholds and clear distances are the defaults (US units).
const TRow kRows[] = {
    {TAlarmId::ConsoleBattery, 3.52, 3.5, 3.65, 3.75},
    {TAlarmId::TransmitterBattery, 0, 1, std::nullopt, 0},
    {TAlarmId::Reception, 80.5, 80, 84, 85.5},
    {TAlarmId::TempOutHigh, 94.9, 95, 94.2, 93.9},
    {TAlarmId::TempOutLow, 15.1, 15, 15.8, 16.1},
    {TAlarmId::Frost, 32.1, 32, 32.8, 33.1},
    {TAlarmId::TempInHigh, 89.9, 90, 89.2, 88.9},
    {TAlarmId::TempInLow, 45.1, 45, 45.8, 46.1},
    {TAlarmId::WindSpeed, 29, 30, 26, 24},
    {TAlarmId::WindGust, 39, 40, 36, 34},
    {TAlarmId::RainRate, 0.99, 1.0, 0.85, 0.75},
    {TAlarmId::RainToday, 1.99, 2.0, std::nullopt, 0},
    {TAlarmId::RainStart, 0, 1, std::nullopt, 0},
    {TAlarmId::BaroHigh, 30.79, 30.8, 30.785, 30.775},
    {TAlarmId::BaroLow, 29.21, 29.2, 29.215, 29.225},
    {TAlarmId::History, 0, 1, std::nullopt, 0},
    {TAlarmId::DiskFull, 201, 200, 240, 260},
    {TAlarmId::UploadWunder, 4, 5, std::nullopt, 0},
    {TAlarmId::UploadCwop, 2, 3, std::nullopt, 0},
    {TAlarmId::UploadMqtt, 4, 5, std::nullopt, 0},
    {TAlarmId::UploadNetworks, 4, 5, std::nullopt, 0},
};

TEST_F(AlarmsTest, EachAlarmTripsAtItsThresholdClearsPastItsClearLevelAndKeepsItsLatch) {
    for (const TRow& row : kRows) {
        const TAlarmDef& def = AlarmDefOf(row.Id);
        SCOPED_TRACE(def.Key);
        TSettings& s = settings;
        for (const TAlarmDef& d : AlarmDefs())
            s.*d.Enabled = false;
        s.*def.Enabled = true;
        const int64_t durationMs = def.Duration ? 30000 : 0;
        if (def.Duration)
            s.*def.Duration = 30;
        s.*def.Latch = 20;

        Feed(row.Id, row.Near);
        EXPECT_FALSE(alarms.Active(row.Id));
        Feed(row.Id, row.At);
        if (durationMs > 0) {
            EXPECT_FALSE(alarms.Active(row.Id)) << "trips before its duration";
            clock.Advance(durationMs - 1000);
            Feed(row.Id, row.At);
            EXPECT_FALSE(alarms.Active(row.Id));
            clock.Advance(1000);
            Feed(row.Id, row.At);
        }
        EXPECT_TRUE(alarms.Active(row.Id));
        EXPECT_EQ(1, Trips(row.Id));
        if (row.Inside) {
            Feed(row.Id, *row.Inside);
            EXPECT_TRUE(alarms.Active(row.Id)) << "cleared inside its clear distance";
        }
        Feed(row.Id, row.Clear);
        EXPECT_FALSE(alarms.Active(row.Id));
        EXPECT_EQ(1, Clears(row.Id));

        // Within the latch time the alarm is not told again, however long it holds.
        Feed(row.Id, row.At);
        clock.Advance(durationMs + 1000);
        Feed(row.Id, row.At);
        EXPECT_FALSE(alarms.Active(row.Id)) << "repeated within its latch";
        clock.Advance(20 * 60000);
        Feed(row.Id, row.At);
        EXPECT_TRUE(alarms.Active(row.Id)) << "not told again after its latch";
        EXPECT_EQ(2, Trips(row.Id));
        Feed(row.Id, row.Clear);
        EXPECT_FALSE(alarms.Active(row.Id));
    }
}

TEST_F(AlarmsTest, DataStoppedTripsAfterItsMinutesWithoutAPacketAndDataBackClearsIt) {
    settings.DataStoppedEnabled = true;
    settings.DataStoppedMinutes = 5;
    alarms.Start();
    alarms.LoopReceived(CalmLoop());
    clock.Advance(4 * 60000 + 50000);
    EXPECT_FALSE(alarms.Active(TAlarmId::DataStopped));
    clock.Advance(10000);
    EXPECT_TRUE(alarms.Active(TAlarmId::DataStopped));
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "Alarm: Data stopped: no packet for 5 min"));
    clock.Advance(60000);
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "Data stopped")) << "said again while it lasts";
    alarms.LoopReceived(CalmLoop());
    EXPECT_FALSE(alarms.Active(TAlarmId::DataStopped));
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Info, "Alarm: Data back"));
    alarms.Stop();
}

TEST_F(AlarmsTest, TheCheckWakesBrevioOnlyWhileAnAlarmIsOn) {
    int checks = 0;
    alarms.DiskFreeMb = [&checks] {
        ++checks;
        return std::optional<double>(1000);
    };
    alarms.Start();
    clock.Advance(60000);
    EXPECT_EQ(checks, 0) << "no alarm is on: nothing to check";
    settings.DiskFullEnabled = true;
    alarms.SettingsChanged();
    clock.Advance(60000);
    EXPECT_EQ(checks, 6);
    settings.DiskFullEnabled = false;
    alarms.LoopReceived(CalmLoop());
    clock.Advance(60000);
    EXPECT_EQ(checks, 6);
    alarms.Stop();
}

TEST_F(AlarmsTest, BarometerChangeCountsOnlyOverThreeHoursOfReadings) {
    settings.BaroRiseEnabled = true;
    settings.BaroFallEnabled = true;
    settings.BaroRiseAbove = 0.06;
    settings.BaroFallAbove = 0.06;
    TLoop l = CalmLoop();
    // A sharp rise right away is no three-hour change yet.
    for (int minute = 0; minute <= 180; ++minute) {
        l.Sensors.Barometer = minute < 10 ? 29.90f + 0.01f * minute : 30.0f;
        alarms.LoopReceived(l);
        if (minute < 180) {
            EXPECT_FALSE(alarms.Active(TAlarmId::BaroRise)) << minute;
        }
        clock.Advance(60000);
    }
    // At three hours the reading of 29.90 is three hours old: +0.10.
    EXPECT_TRUE(alarms.Active(TAlarmId::BaroRise));
    EXPECT_FALSE(alarms.Active(TAlarmId::BaroFall));
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "Barometer rising fast: 0.1 in")) << log.Dump();
    // Steady for three more hours: the change falls back to nothing, then a fall of 0.07.
    for (int minute = 0; minute < 180; ++minute) {
        alarms.LoopReceived(l);
        clock.Advance(60000);
    }
    EXPECT_FALSE(alarms.Active(TAlarmId::BaroRise));
    for (int minute = 0; minute <= 180; ++minute) {
        l.Sensors.Barometer = 30.0f - 0.07f * static_cast<float>(minute) / 180.0f;
        alarms.LoopReceived(l);
        clock.Advance(60000);
    }
    EXPECT_TRUE(alarms.Active(TAlarmId::BaroFall));
}

TEST_F(AlarmsTest, AfterAGapInThePacketsThereIsNoThreeHourChangeToTell) {
    settings.BaroFallEnabled = true;
    settings.BaroFallAbove = 0.06;
    TLoop l = CalmLoop();
    for (int minute = 0; minute <= 180; ++minute) {
        alarms.LoopReceived(l);
        clock.Advance(60000);
    }
    clock.Advance(6 * 3600000); // the console was away for six hours
    l.Sensors.Barometer = 29.5f;
    alarms.LoopReceived(l);
    EXPECT_FALSE(alarms.Active(TAlarmId::BaroFall)) << "a fall over nine hours is no fall over three";
    // Three hours of the new readings make a change of three hours again.
    for (int minute = 0; minute <= 180; ++minute) {
        l.Sensors.Barometer = 29.5f - 0.1f * static_cast<float>(minute) / 180.0f;
        alarms.LoopReceived(l);
        clock.Advance(60000);
    }
    EXPECT_TRUE(alarms.Active(TAlarmId::BaroFall));
}

TEST_F(AlarmsTest, ThresholdsAreInTheUsersUnits) {
    settings.UnitsTemp = utCelsius;
    settings.FrostEnabled = true;
    settings.FrostBelow = 0.5;
    settings.FrostClear = 1;
    Feed(TAlarmId::Frost, 33.1); // 0.6 °C
    EXPECT_FALSE(alarms.Active(TAlarmId::Frost));
    Feed(TAlarmId::Frost, 32.9); // 0.5 °C
    EXPECT_TRUE(alarms.Active(TAlarmId::Frost));
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "Alarm: Frost: 0.5 °C (at or below 0.5 °C)"))
        << log.Dump();
    const std::vector<TAlarmEvent> active = alarms.ActiveAlarms();
    ASSERT_EQ(1u, active.size());
    EXPECT_DOUBLE_EQ(0.5, active[0].Value);
}

TEST_F(AlarmsTest, ANewRecordIsToldOnceAndClearsAtTheNextCheck) {
    settings.NewRecordEnabled = true;
    settings.NewRecordLatch = 0;
    alarms.NewRecord("highest outside temperature", 101.3);
    EXPECT_TRUE(alarms.Active(TAlarmId::NewRecord));
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "New record (highest outside temperature): 101.3"));
    alarms.Check();
    EXPECT_FALSE(alarms.Active(TAlarmId::NewRecord));
    alarms.NewRecord("most rain in a day", 3.2);
    alarms.NewRecord("highest wind gust", 61);
    EXPECT_EQ(3, log.Count(TDiagnosticLevel::Warning, "New record ("));
    ASSERT_GE(alarms.Recent().size(), 4u);
    EXPECT_EQ("highest wind gust", alarms.Recent().back().Detail);
}

// An archive record ending now, of interval minutes with the given wind samples.
TArchiveSample WindRecord(int interval, uint16_t samples) {
    TArchiveSample a;
    a.Utc = TRuntime::Clock().NowUtc();
    a.Extras.Interval = static_cast<uint8_t>(interval);
    a.Extras.WindSamples = samples;
    return a;
}

TEST(ReceptionWatch, WindSamplesAreAShareOfWhatTheTransmitterSendsInTheInterval) {
    const struct {
        uint16_t Samples;
        int Interval, Channel;
        std::optional<double> Percent;
    } cases[] = {
        {234, 10, 1, 234 / (600 / 2.5625)},    // ID 1: one packet every 2.5625 s
        {200, 10, 8, 200 / (600 / 3.0)},       // ID 8: every 3 s
        {117, 5, 1, 117 / (300 / 2.5625)},     // half the interval, half the packets
        {1400, 60, 1, 1400 / (3600 / 2.5625)}, // an hour
        {300, 10, 1, 1.0},                     // more than sent (a first-generation console): 100
        {0, 10, 1, 0.0},                       // nothing heard
        {100, 0, 1, std::nullopt},             // no interval: no reading
        {100, 10, 0, std::nullopt},            // no such channel
        {100, 10, 9, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Samples << " in " << c.Interval << " min on ID " << c.Channel);
        const std::optional<double> got = TReceptionWatch::SamplePercent(c.Samples, c.Interval, c.Channel);
        ASSERT_EQ(got.has_value(), c.Percent.has_value());
        if (got) {
            EXPECT_NEAR(*got, 100 * *c.Percent, 1e-9);
        }
    }

    TVpSetup setup;
    EXPECT_EQ(1, TReceptionWatch::WindChannel(nullptr));
    EXPECT_EQ(1, TReceptionWatch::WindChannel(&setup)) << "no transmitter listened";
    setup.Transmitters[2] = {TVpTransmitter::Iss, 0, 0, 0, true};
    setup.Transmitters[0] = {TVpTransmitter::TempHum, 0, 1, 1, true};
    EXPECT_EQ(3, TReceptionWatch::WindChannel(&setup));
    setup.Transmitters[5] = {TVpTransmitter::Wind, 0, 0, 0, false};
    EXPECT_EQ(3, TReceptionWatch::WindChannel(&setup)) << "an anemometer not listened to";
    setup.Transmitters[5].Listened = true;
    EXPECT_EQ(6, TReceptionWatch::WindChannel(&setup)) << "the anemometer's own transmitter";
}

TEST_F(AlarmsTest, WithoutRxCheckTheArchiveWindSamplesDriveTheReceptionAlarm) {
    settings.ReceptionEnabled = true;
    settings.ReceptionBelow = 80;
    settings.ReceptionClear = 5;
    settings.ReceptionLatch = 0;
    int channel = 2; // every 42/16 s: 600 s hold 228.57 packets
    alarms.WindChannel = [&channel] { return channel; };

    alarms.ArchiveRecord(WindRecord(10, 200)); // 87.5 %
    alarms.Check();
    EXPECT_EQ(TReceptionWatch::TSource::Archive, alarms.ReceptionSource());
    EXPECT_FALSE(alarms.Active(TAlarmId::Reception));
    clock.Advance(10 * 60000);
    alarms.ArchiveRecord(WindRecord(10, 160)); // 70 %
    alarms.Check();
    ASSERT_TRUE(alarms.Active(TAlarmId::Reception));
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "Alarm: Reception low: 70 % (at or below 80 %)"))
        << log.Dump();
    // The share stands between records: checks in between neither clear nor repeat it.
    for (int i = 0; i < 50; ++i) {
        clock.Advance(10000);
        alarms.Check();
    }
    EXPECT_TRUE(alarms.Active(TAlarmId::Reception));
    alarms.ArchiveRecord(WindRecord(10, 190)); // 83.1 %: inside the clear distance
    alarms.Check();
    EXPECT_TRUE(alarms.Active(TAlarmId::Reception));
    alarms.ArchiveRecord(WindRecord(10, 200)); // 87.5 %
    alarms.Check();
    EXPECT_FALSE(alarms.Active(TAlarmId::Reception));

    // A record of the download after a connect, hours old, says nothing of now.
    TArchiveSample old = WindRecord(10, 10);
    old.Utc -= 3.0 / 24;
    alarms.ArchiveRecord(old);
    alarms.Check();
    EXPECT_FALSE(alarms.Active(TAlarmId::Reception));

    // Once RXCHECK answers it drives, whatever the records say; when it falls silent
    // for ten minutes the records take over again.
    TRxCheck cur;
    cur.Received = 950;
    cur.Missed = 50;
    clock.Advance(20 * 60000);
    alarms.ReceptionCounters(TRxCheck{}, cur);
    alarms.ArchiveRecord(WindRecord(10, 100)); // 43.75 %
    alarms.Check();
    EXPECT_EQ(TReceptionWatch::TSource::RxCheck, alarms.ReceptionSource());
    EXPECT_FALSE(alarms.Active(TAlarmId::Reception));
    clock.Advance(TReceptionWatch::kRxCheckFreshMs + 1000);
    alarms.ArchiveRecord(WindRecord(10, 100));
    alarms.Check();
    EXPECT_EQ(TReceptionWatch::TSource::Archive, alarms.ReceptionSource());
    EXPECT_TRUE(alarms.Active(TAlarmId::Reception));
    // Without new records either, the share goes stale after two intervals: no reading.
    clock.Advance(20 * 60000 + 1000);
    EXPECT_EQ(TReceptionWatch::TSource::None, alarms.ReceptionSource());
}

TEST_F(AlarmsTest, UploadsFailingNamesTheNetworksPastItsThreshold) {
    settings.UploadNetworksEnabled = true;
    settings.UploadNetworksAfter = 3;
    TAlarms::TTryCounts counts = {{"PWSweather", 2}, {"AWEKAS", 0}, {"database", 1}};
    alarms.UploadFailures = [&counts](TAlarmId id) {
        return id == TAlarmId::UploadNetworks ? counts : TAlarms::TTryCounts{};
    };
    alarms.Check();
    EXPECT_FALSE(alarms.Active(TAlarmId::UploadNetworks));
    counts = {{"PWSweather", 3}, {"AWEKAS", 1}, {"database", 4}};
    alarms.Check();
    ASSERT_TRUE(alarms.Active(TAlarmId::UploadNetworks));
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning,
                           "Alarm: Uploads failing (PWSweather, database): 4 tries (at or above 3 tries)"))
        << log.Dump();
    // The first recovers while another fails: still on, and the list says who fails now.
    counts = {{"PWSweather", 0}, {"AWEKAS", 3}, {"database", 5}};
    alarms.Check();
    ASSERT_TRUE(alarms.Active(TAlarmId::UploadNetworks));
    EXPECT_EQ("AWEKAS, database", alarms.ActiveAlarms().at(0).Detail);
    EXPECT_EQ(1, Trips(TAlarmId::UploadNetworks));
    counts = {{"PWSweather", 0}, {"AWEKAS", 0}, {"database", 0}};
    alarms.Check();
    EXPECT_FALSE(alarms.Active(TAlarmId::UploadNetworks));
    EXPECT_EQ(
        1, log.Count(TDiagnosticLevel::Info, "Alarm: Uploads failing (AWEKAS, database): 0 tries, cleared"))
        << log.Dump();
}

TEST_F(AlarmsTest, ASwitchedOffAlarmClearsAndAnAbsentReadingChangesNothing) {
    settings.TempOutHighEnabled = true;
    Feed(TAlarmId::TempOutHigh, 100);
    ASSERT_TRUE(alarms.Active(TAlarmId::TempOutHigh));
    TLoop l = CalmLoop();
    l.Sensors.TempOut = 32767; // the console's "no reading"
    alarms.LoopReceived(l);
    EXPECT_TRUE(alarms.Active(TAlarmId::TempOutHigh));
    settings.TempOutHighEnabled = false;
    Feed(TAlarmId::TempOutHigh, 100);
    EXPECT_FALSE(alarms.Active(TAlarmId::TempOutHigh));
}

// --- what reaches the e-mail and program seams --------------------------------------

class TFakeMail : public IMailSender {
public:
    bool Send(const TMailServer& server, const TMailMessage& message, TMailDoneEvent onDone) override {
        Servers.push_back(server);
        Messages.push_back(message);
        Done.push_back(std::move(onDone));
        return Accept;
    }
    std::vector<TMailServer> Servers;
    std::vector<TMailMessage> Messages;
    std::vector<TMailDoneEvent> Done;
    bool Accept = true;
};

class TRecordingRunner : public IProcessRunner {
public:
    bool Start(const std::string&, const std::vector<std::string>&, const std::string&, TShowMode) override {
        return false;
    }
    bool StartAndWait(const std::string&, const std::vector<std::string>&, const std::string&, TShowMode,
                      uint32_t) override {
        return false;
    }
    uint32_t StartWatched(const std::string& file, const std::vector<std::string>& args, const std::string&,
                          TShowMode, uint32_t timeoutMs, TProcessEndEvent onEnd) override {
        File = file;
        Args = args;
        TimeoutMs = timeoutMs;
        OnEnd = std::move(onEnd);
        return 7;
    }
    void CancelWatch(uint32_t) override {}
    bool OpenUrl(const std::string&) override { return false; }
    std::string File;
    std::vector<std::string> Args;
    uint32_t TimeoutMs = 0;
    TProcessEndEvent OnEnd;
};

TEST_F(AlarmsTest, TheAlarmsEmailAndProgramCarryItsNameValueThresholdAndStation) {
    TFakeMail mail;
    TMail::SetSender(&mail);
    TRecordingRunner runner;
    TProcesses::SetRunner(&runner);
    settings.AprsCallsign = "CW0001";
    settings.FrostEnabled = true;
    settings.FrostMail = true;
    settings.FrostRun = true;
    settings.MailHost = "127.0.0.1";
    settings.MailPort = 2525;
    settings.MailUser = "owner";
    settings.MailPassword = "s3cret";
    settings.MailFrom = "station@example.org";
    settings.MailTo = "a@example.org; b@example.org";
    settings.RunProgram = "/bin/echo";
    settings.RunTimeout = 5;

    Feed(TAlarmId::Frost, 31.5);
    ASSERT_EQ(1u, mail.Messages.size());
    const TMailMessage& m = mail.Messages[0];
    EXPECT_EQ("CW0001: Frost", m.Subject);
    EXPECT_EQ((std::vector<std::string>{"a@example.org", "b@example.org"}), m.To);
    EXPECT_NE(std::string::npos, m.Body.find("Value: 31.5 °F")) << m.Body;
    EXPECT_NE(std::string::npos, m.Body.find("Threshold: at or below 32 °F"));
    EXPECT_NE(std::string::npos, m.Body.find("Station: CW0001"));
    EXPECT_EQ(TMailSecurity::StartTls, mail.Servers[0].Security);
    EXPECT_EQ("s3cret", mail.Servers[0].Password);
    EXPECT_EQ("/bin/echo", runner.File);
    EXPECT_EQ((std::vector<std::string>{"Frost", "on", "31.5"}), runner.Args);
    EXPECT_EQ(5000u, runner.TimeoutMs);

    // Every try failed: one Warning, and the password in no log line.
    mail.Done[0](TMailResult{false, 3, "Connection refused"});
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "not sent after 3 tries: Connection refused"));
    runner.OnEnd(TProcessEnd{false});
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "is still running after 5 s"));
    EXPECT_EQ(0, log.Count("s3cret"));

    // A full queue drops the message with a Warning of its own.
    mail.Accept = false;
    Feed(TAlarmId::Frost, 40);
    EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "dropped: too many e-mails are waiting"));
    EXPECT_EQ((std::vector<std::string>{"Frost", "off", "40"}), runner.Args);

    // The test button sends whatever the alarm would choose.
    mail.Accept = true;
    alarms.SendTest();
    ASSERT_EQ(3u, mail.Messages.size());
    EXPECT_EQ("CW0001: alarm test", mail.Messages[2].Subject);
    EXPECT_NE(std::string::npos, mail.Messages[2].Body.find("test message"));
    TMail::SetSender(nullptr);
    TProcesses::SetRunner(nullptr);
}

TEST(AlarmDefs, TheTableFollowsTheIdsAndNamesEachAlarmOnce) {
    ASSERT_EQ(kAlarmCount, AlarmDefs().size());
    for (size_t i = 0; i < kAlarmCount; ++i) {
        EXPECT_EQ(i, static_cast<size_t>(AlarmDefs()[i].Id));
        for (size_t j = 0; j < i; ++j)
            EXPECT_STRNE(AlarmDefs()[i].Field, AlarmDefs()[j].Field);
    }
}

TEST(MailPayload, HeadersCannotBeAddedAndTheBodyEndsInCrLf) {
    TMailMessage m;
    m.From = "station@example.org";
    m.To = {"a@example.org"};
    m.Subject = "Frost\r\nBcc: evil@example.org";
    m.Body = "Alarm: Frost\nValue: 31 °F\n";
    const std::string p = MailPayload(m, 1767225600, "x@brevio");
    EXPECT_NE(std::string::npos, p.find("Date: Thu, 01 Jan 2026 00:00:00 +0000\r\n"));
    EXPECT_NE(std::string::npos, p.find("Subject: Frost  Bcc: evil@example.org\r\n"));
    EXPECT_EQ(std::string::npos, p.find("\r\nBcc:"));
    EXPECT_NE(std::string::npos, p.find("\r\n\r\nAlarm: Frost\r\nValue: 31 °F\r\n"));
    m.Subject = "Frost – 0 °C";
    EXPECT_NE(std::string::npos, MailPayload(m, 0, "y").find("Subject: =?UTF-8?B?RnJvc3Qg4oCTIDAgwrBD?="));
}

} // namespace
