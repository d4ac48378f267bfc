// The alarms' actions against real local services: e-mail through an SMTP server
// (STARTTLS with a login; one that refuses; one that hangs), the binary sensors on a
// real mosquitto broker, and the alarm program started by the real process runner.
#include "../unit/shell/files/ShellFakes.h"
#include "../unit/shell/mqtt/FakeMqttClient.h"
#include "IntegrationSupport.h"
#include "MosquittoBroker.h"
#include "SmtpServer.h"
#include "uAlarmActions.h"
#include "uAlarmWiring.h"
#include "uAlarms.h"
#include "uCurlMailer.h"
#include "uMqttMosquitto.h"
#include "uMqttPublisher.h"
#include "uQtProcessRunner.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

TMailMessage FrostMessage() {
    TMailMessage m;
    m.From = "station@example.org";
    m.To = {"owner@example.org", "neighbour@example.org"};
    m.Subject = "CW0001: Frost";
    m.Body = "Alarm: Frost\nState: tripped\nValue: 31.5 °F\nThreshold: at or below 32 °F\nStation: CW0001\n";
    return m;
}

class AlarmMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (TSmtpServer::Python().isEmpty())
            GTEST_SKIP()
                << "python3-aiosmtpd is not installed (scripts/setup installs it): e-mail tests skipped";
        mailer.SetRetryPauses({50, 50});
    }

    TMailServer ServerOf(const TSmtpServer& s, bool tls) const {
        TMailServer server;
        server.Host = "127.0.0.1";
        server.Port = s.Port;
        server.Security = tls ? TMailSecurity::StartTls : TMailSecurity::Plain;
        if (tls) {
            server.User = TSmtpServer::kUser;
            server.Password = TSmtpServer::kPassword;
            server.CaFile = s.Path("cert.pem").toStdString();
        }
        server.TimeoutMs = 10000;
        return server;
    }

    // Sends one message and waits for its result.
    TMailResult SendAndWait(const TMailServer& server, const TMailMessage& message, int* ticks = nullptr) {
        bool done = false;
        TMailResult result;
        // The main thread's loop keeps running while the mailer works.
        QTimer tick;
        if (ticks)
            QObject::connect(&tick, &QTimer::timeout, [ticks] { ++*ticks; });
        tick.start(10);
        EXPECT_TRUE(mailer.Send(server, message, [&](const TMailResult& r) {
            result = r;
            done = true;
        }));
        EXPECT_TRUE(WaitFor([&] { return done; }, 30000));
        return result;
    }

    TCurlMailer mailer;
};

TEST_F(AlarmMailTest, StartTlsWithALoginDeliversTheMessageWholeToEveryRecipient) {
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start("accept", true));
    const TMailResult r = SendAndWait(ServerOf(smtp, true), FrostMessage());
    ASSERT_TRUE(r.Sent) << r.Error;
    EXPECT_EQ(1, r.Attempts);
    const std::string mail = smtp.Mail(1);
    EXPECT_NE(std::string::npos, mail.find("X-Envelope-From: station@example.org\n")) << mail;
    EXPECT_NE(std::string::npos, mail.find("X-Envelope-To: owner@example.org,neighbour@example.org\n"));
    EXPECT_NE(std::string::npos, mail.find("X-Tls: True\n"));
    EXPECT_NE(std::string::npos, mail.find("X-Authenticated: True\n"));
    EXPECT_NE(std::string::npos, mail.find("Subject: CW0001: Frost\r\n"));
    EXPECT_NE(std::string::npos, mail.find("\r\n\r\nAlarm: Frost\r\nState: tripped\r\nValue: 31.5 °F\r\n"));

    // A wrong password is refused every time: the server holds no second message.
    TMailServer wrong = ServerOf(smtp, true);
    wrong.Password = "not-it";
    const TMailResult refused = SendAndWait(wrong, FrostMessage());
    EXPECT_FALSE(refused.Sent);
    EXPECT_EQ(TCurlMailer::kMaxAttempts, refused.Attempts);
    EXPECT_EQ(std::string::npos, refused.Error.find("not-it"));
    EXPECT_EQ("", smtp.Mail(2));

    // Without the server's certificate the handshake fails and nothing is sent in the clear.
    TMailServer untrusted = ServerOf(smtp, true);
    untrusted.CaFile = smtp.Path("key.pem").toStdString();
    EXPECT_FALSE(SendAndWait(untrusted, FrostMessage()).Sent);
    EXPECT_EQ("", smtp.Mail(2));
}

TEST_F(AlarmMailTest, ARefusingOrHangingServerGetsBoundedTriesOneWarningAndTheLoopRunsOn) {
    shellfakes::TWorkDir work;
    TSettings settings(work.File("Tolvane.ini"));
    TLogCapture log;
    mailer.Install();
    {
        TSmtpServer refusing;
        ASSERT_TRUE(refusing.Start("refuse", false));
        settings.MailHost = "127.0.0.1";
        settings.MailPort = refusing.Port;
        settings.MailSecurity = 0;
        settings.MailFrom = "station@example.org";
        settings.MailTo = "owner@example.org";
        TAlarmActions actions(settings);
        actions.Mail("CW0001: Frost", "Alarm: Frost\n");
        ASSERT_TRUE(WaitFor([&] { return actions.MailsUnderWay() == 0; }, 30000));
        EXPECT_EQ(TCurlMailer::kMaxAttempts, refusing.Tries());
        EXPECT_EQ(1, log.Count(TDiagnosticLevel::Warning, "not sent after 3 tries")) << log.Dump();
        EXPECT_EQ("", refusing.Mail(1));
    }
    {
        TSmtpServer hanging;
        ASSERT_TRUE(hanging.Start("hang", false));
        TMailServer server;
        server.Host = "127.0.0.1";
        server.Port = hanging.Port;
        server.Security = TMailSecurity::Plain;
        server.TimeoutMs = 700;
        int ticks = 0;
        const TMailResult r = SendAndWait(server, FrostMessage(), &ticks);
        EXPECT_FALSE(r.Sent);
        EXPECT_EQ(TCurlMailer::kMaxAttempts, r.Attempts);
        // The server counts a connection once it takes it, which may be a moment after the client gave up.
        EXPECT_TRUE(WaitFor([&] { return hanging.Tries() >= TCurlMailer::kMaxAttempts; }, 5000));
        EXPECT_EQ(TCurlMailer::kMaxAttempts, hanging.Tries());
        // Three tries of 700 ms each: the main loop ran all the while.
        EXPECT_GT(ticks, 10);
    }
    // The queue is bounded: more than it holds is refused at once, not kept.
    TMailServer nowhere;
    nowhere.Host = "127.0.0.1";
    nowhere.Port = TMosquittoBroker::FreePort();
    nowhere.Security = TMailSecurity::Plain;
    nowhere.TimeoutMs = 2000;
    int accepted = 0;
    for (size_t i = 0; i < TCurlMailer::kMaxQueued + 5; ++i)
        accepted += mailer.Send(nowhere, FrostMessage(), [](const TMailResult&) {}) ? 1 : 0;
    EXPECT_LE(accepted, static_cast<int>(TCurlMailer::kMaxQueued) + 1);
    EXPECT_GE(accepted, static_cast<int>(TCurlMailer::kMaxQueued));
}

TEST(AlarmProgramTest, TheAlarmsArgumentsArriveIntactWhateverShellCharactersTheyHold) {
    shellfakes::TWorkDir work;
    TSettings settings(work.File("Tolvane.ini"));
    TQtProcessRunner runner;
    runner.Install();
    const std::string out = work.File("args.txt");
    TEnvScope helperOut("BREVIO_HELPER_OUT", out.c_str());
    settings.RunProgram = BREVIO_HELPER_DIR "/helper_echo_args";
    settings.RunTimeout = 20;
    TLogCapture log;
    TAlarmActions actions(settings);
    const std::string name = "Frost; rm -rf \"$HOME\" `id` $(id) 'x' | & > y *";
    actions.Run(name, "on", "-0.5");
    ASSERT_TRUE(WaitFor([&] { return shellfakes::Exists(out); }, 20000)) << log.Dump();
    const std::string got = ReadFile(out);
    auto item = [](const std::string& s) { return std::to_string(s.size()) + ":" + s + "\n"; };
    EXPECT_NE(std::string::npos, got.find(item(name) + item("on") + item("-0.5"))) << got;
    EXPECT_EQ(0, log.Count(TDiagnosticLevel::Warning, "alarm program")) << log.Dump();
}

// The binary sensors as a subscriber (Home Assistant) finds them on the broker.
class AlarmMqttTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TMosquittoBroker::Available())
            GTEST_SKIP() << "mosquitto or mosquitto_passwd is not installed (scripts/setup installs them)";
        settings.MqttEnabled = true;
        settings.WunderId = "KXYZ12";
        settings.MqttUser = TMosquittoBroker::kUser;
        settings.MqttPassword = TMosquittoBroker::kPassword;
        host.Receive(shellfakes::SampleLoop());
        WireAlarmsToMqtt(alarms, publisher, settings);
    }
    void TearDown() override { publisher.Stop(); }

    shellfakes::TWorkDir work;
    TEnvScope keyFile{"BREVIO_KEY_FILE", (work.File("key") + "/credential.key").c_str()};
    TSettings settings{work.File("Tolvane.ini")};
    shellfakes::TLoopHost host;
    TLogCapture log;
    TMosquittoBroker broker;
    TMqttPublisher publisher{host, settings, [] { return std::make_unique<TMqttMosquitto>(); }};
    TAlarms alarms{host, settings};
};

TEST_F(AlarmMqttTest, EachSwitchedOnAlarmIsABinarySensorWithItsClassAndARetainedState) {
    settings.FrostEnabled = true;
    settings.WindGustEnabled = true;
    settings.TransmitterBatteryEnabled = true;
    ASSERT_TRUE(broker.Prepare(false) && broker.Start());
    settings.MqttHost = "127.0.0.1";
    settings.MqttPort = broker.Port;
    publisher.Start();
    ASSERT_TRUE(WaitFor([&] { return publisher.Connected(); }, 8000)) << log.Dump();

    const std::string prefix = "homeassistant/binary_sensor/brevio_kxyz12/";
    const std::string frostState = "brevio/kxyz12/alarm/frost";
    TMqttSubscriber sub(broker.Port);
    ASSERT_TRUE(sub.Until([&] {
        return sub.Has(prefix + "frost/config") && sub.Has(prefix + "wind_gust/config") &&
               sub.Has(prefix + "transmitter_battery/config") && sub.Has(frostState);
    })) << log.Dump();
    const std::string frost = sub.Payload(prefix + "frost/config");
    EXPECT_EQ(JsonMember(frost, "device_class"), "\"cold\"") << frost;
    EXPECT_EQ(JsonMember(frost, "state_topic"), "\"" + frostState + "\"");
    EXPECT_EQ(JsonMember(frost, "unique_id"), "\"brevio_kxyz12_alarm_frost\"");
    EXPECT_EQ(JsonMember(frost, "availability_topic"), "\"brevio/kxyz12/availability\"");
    EXPECT_EQ(JsonMember(sub.Payload(prefix + "wind_gust/config"), "device_class"), "\"safety\"");
    EXPECT_EQ(JsonMember(sub.Payload(prefix + "transmitter_battery/config"), "device_class"), "\"battery\"");
    EXPECT_FALSE(sub.Has(prefix + "baro_fall/config")) << "an alarm that is off is no sensor";
    // Whether this subscriber got it live or kept depends on who came first; the later one
    // below sees what the broker kept.
    EXPECT_EQ("OFF", sub.Payload(frostState));

    TLoop cold = shellfakes::SampleLoop();
    cold.Sensors.TempOut = 30.5f;
    alarms.LoopReceived(cold);
    ASSERT_TRUE(sub.Until([&] { return sub.Payload(frostState) == "ON"; })) << log.Dump();
    // A subscriber that comes later finds the alarm on.
    TMqttSubscriber later(broker.Port);
    ASSERT_TRUE(later.Until([&] { return later.Has(frostState); }));
    EXPECT_EQ("ON", later.Payload(frostState));
    EXPECT_TRUE(later.Last[frostState].Retained);
    TLoop mild = shellfakes::SampleLoop();
    mild.Sensors.TempOut = 40.0f;
    alarms.LoopReceived(mild);
    EXPECT_TRUE(sub.Until([&] { return sub.Payload(frostState) == "OFF"; }));

    // Switched off (the dialog closed with "Ok"): the sensor goes from Home Assistant.
    settings.WindGustEnabled = false;
    publisher.BinarySensorsChanged();
    EXPECT_TRUE(sub.Until([&] { return sub.Payload(prefix + "wind_gust/config").empty(); }));
    TMqttSubscriber after(broker.Port);
    EXPECT_TRUE(after.Until([&] { return after.Has(prefix + "frost/config"); }));
    after.Until([] { return false; }, 300);
    EXPECT_FALSE(after.Has(prefix + "wind_gust/config")) << "the broker keeps nothing of it";
}

} // namespace
