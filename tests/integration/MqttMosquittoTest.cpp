// The MQTT publisher over libmosquitto against a real mosquitto broker on loopback:
// what a subscriber (Home Assistant, say) finds there, a broker restart, a wrong
// password, and TLS with a certificate authority of the test's own.
#include "../unit/shell/files/ShellFakes.h"
#include "../unit/shell/mqtt/FakeMqttClient.h"
#include "IntegrationSupport.h"
#include "MosquittoBroker.h"
#include "uMqttMosquitto.h"
#include "uMqttPublisher.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const std::string kBase = "brevio/kxyz12";

class MqttMosquittoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TMosquittoBroker::Available())
            GTEST_SKIP() << "mosquitto or mosquitto_passwd is not installed (scripts/setup installs them)";
        settings.MqttEnabled = true;
        settings.WunderId = "KXYZ12";
        settings.MqttUser = TMosquittoBroker::kUser;
        settings.MqttPassword = TMosquittoBroker::kPassword;
        settings.MqttInterval = 0;
        settings.MqttRetain = true;
        host.Receive(shellfakes::SampleLoop());
        host.Stats = shellfakes::SampleStats();
    }
    void TearDown() override { publisher.Stop(); }

    bool StartBroker(bool tls = false) {
        if (!broker.Prepare(tls) || !broker.Start())
            return false;
        settings.MqttHost = "127.0.0.1";
        settings.MqttPort = broker.Port;
        return true;
    }

    shellfakes::TWorkDir work;
    TEnvScope keyFile{"BREVIO_KEY_FILE", (work.File("key") + "/credential.key").c_str()};
    TSettings settings{work.File("Tolvane.ini")};
    shellfakes::TLoopHost host;
    TLogCapture log;
    TMosquittoBroker broker;
    TMqttPublisher publisher{host, settings, [] { return std::make_unique<TMqttMosquitto>(); }};
};

} // namespace

TEST_F(MqttMosquittoTest, ASubscriberFindsDiscoveryStateAndAvailabilityAgainAfterARestart) {
    ASSERT_TRUE(StartBroker());
    publisher.Start();
    ASSERT_TRUE(WaitFor([&] { return publisher.Connected(); }, 8000)) << log.Dump();
    EXPECT_EQ(host.ViewState.MqttLamp, TLampColor::Lime);

    // A subscriber that comes later gets the retained messages.
    const std::string config = "homeassistant/sensor/brevio_kxyz12/temp_out/config";
    {
        TMqttSubscriber sub(broker.Port);
        const std::string last = "homeassistant/sensor/brevio_kxyz12/time/config";
        ASSERT_TRUE(sub.Until([&] { return sub.Has(config) && sub.Has(last) && sub.Has(kBase + "/state"); }))
            << log.Dump();
        EXPECT_EQ(sub.Payload(kBase + "/availability"), "online");
        EXPECT_TRUE(sub.Last[config].Retained);
        EXPECT_EQ(JsonMember(sub.Payload(config), "unit_of_measurement"), "\"°F\"");
        EXPECT_EQ(JsonMember(sub.Payload(kBase + "/state"), "temp_out"), "68.2");
        EXPECT_TRUE(sub.Has("homeassistant/sensor/brevio_kxyz12/rain_year/config"));
    }
    {
        // Everything has reached the broker: a subscriber that comes later finds it kept.
        TMqttSubscriber later(broker.Port);
        ASSERT_TRUE(later.Until([&] { return later.Has(config) && later.Has(kBase + "/availability"); }));
        EXPECT_TRUE(later.Last[config].Retained);
        EXPECT_TRUE(later.Last[kBase + "/availability"].Retained);
    }

    // The broker goes away (all retained messages with it) and comes back.
    broker.Stop();
    ASSERT_TRUE(WaitFor([&] { return !publisher.Connected(); }, 8000));
    EXPECT_EQ(host.ViewState.MqttLamp, TLampColor::Red);
    EXPECT_TRUE(log.Has("connection to broker 127.0.0.1:" + std::to_string(broker.Port) + " lost"))
        << log.Dump();
    TLoop warmer = shellfakes::SampleLoop();
    warmer.Sensors.TempOut = 70.9f;
    host.Receive(warmer);
    publisher.LoopReceived(warmer); // dropped: nobody to send it to
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(WaitFor([&] { return publisher.Connected(); }, 20000)) << log.Dump();

    TMqttSubscriber again(broker.Port);
    ASSERT_TRUE(again.Until([&] { return again.Has(config) && again.Has(kBase + "/state"); })) << log.Dump();
    EXPECT_EQ(again.Payload(kBase + "/availability"), "online");
    EXPECT_EQ(JsonMember(again.Payload(kBase + "/state"), "temp_out"), "70.9");

    // A clean stop leaves "offline" for whoever looks next.
    publisher.Stop();
    ASSERT_TRUE(again.Until([&] { return again.Payload(kBase + "/availability") == "offline"; }));
    EXPECT_EQ(log.Count(TMosquittoBroker::kPassword), 0);
}

TEST_F(MqttMosquittoTest, ASilentConsoleIsOfflineAtTheBrokerUntilPacketsReturn) {
    ASSERT_TRUE(StartBroker());
    publisher.ConsoleSilentMs = 600; // real time here; the unit test keeps the real figure
    publisher.Start();
    publisher.LoopReceived(*host.Cur);
    TMqttSubscriber sub(broker.Port);
    ASSERT_TRUE(sub.Until([&] { return sub.Payload(kBase + "/console") == "online"; })) << log.Dump();
    // No more packets: offline, retained, while the broker link stays up.
    ASSERT_TRUE(sub.Until([&] { return sub.Payload(kBase + "/console") == "offline"; })) << log.Dump();
    EXPECT_EQ(sub.Payload(kBase + "/availability"), "online");
    {
        TMqttSubscriber later(broker.Port); // kept for Home Assistant starting now
        ASSERT_TRUE(later.Until([&] { return later.Has(kBase + "/console"); }));
        EXPECT_EQ(later.Payload(kBase + "/console"), "offline");
        EXPECT_TRUE(later.Last[kBase + "/console"].Retained);
    }
    const std::string config = sub.Payload("homeassistant/sensor/brevio_kxyz12/temp_out/config");
    EXPECT_NE(config.find("\"availability_mode\":\"all\""), std::string::npos) << config;
    publisher.LoopReceived(*host.Cur);
    ASSERT_TRUE(sub.Until([&] { return sub.Payload(kBase + "/console") == "online"; })) << log.Dump();
}

TEST_F(MqttMosquittoTest, APublisherThatGoesAwayLeavesOffline) {
    ASSERT_TRUE(StartBroker());
    TMqttSubscriber sub(broker.Port);
    {
        TMqttPublisher leaving(host, settings, [] { return std::make_unique<TMqttMosquitto>(); });
        leaving.Start();
        ASSERT_TRUE(sub.Until([&] { return sub.Payload(kBase + "/availability") == "online"; }))
            << log.Dump();
    }
    ASSERT_TRUE(sub.Until([&] { return sub.Payload(kBase + "/availability") == "offline"; }, 8000));
    // Kept for whoever looks next.
    TMqttSubscriber later(broker.Port);
    ASSERT_TRUE(later.Until([&] { return later.Has(kBase + "/availability"); }));
    EXPECT_EQ(later.Payload(kBase + "/availability"), "offline");
    EXPECT_TRUE(later.Last[kBase + "/availability"].Retained);
}

TEST_F(MqttMosquittoTest, ABrokerGivenByNameIsLookedUpBeforeTheConnect) {
    ASSERT_TRUE(StartBroker());
    settings.MqttHost = "localhost"; // from the hosts file: no name server is asked
    publisher.Start();
    ASSERT_TRUE(WaitFor([&] { return publisher.Connected(); }, 8000)) << log.Dump();
    TMqttSubscriber sub(broker.Port);
    ASSERT_TRUE(sub.Until([&] { return sub.Payload(kBase + "/availability") == "online"; })) << log.Dump();
    publisher.Stop();

    // A name that cannot be a host's (it fails before any name server is asked) is
    // said as such, and the publisher tries again later.
    settings.MqttHost = "no such host";
    publisher.Start();
    ASSERT_TRUE(WaitFor([&] { return host.ViewState.MqttLamp == TLampColor::Red; }, 8000)) << log.Dump();
    EXPECT_EQ(log.Count("(its name does not resolve: "), 1) << log.Dump();
}

TEST_F(MqttMosquittoTest, AWrongPasswordIsRefusedAndSaid) {
    ASSERT_TRUE(StartBroker());
    settings.MqttPassword = "not-the-password";
    publisher.Start();
    ASSERT_TRUE(WaitFor([&] { return host.ViewState.MqttLamp == TLampColor::Red; }, 8000)) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "refused the connection: Not authorized"), 1) << log.Dump();
    EXPECT_EQ(publisher.NextRetryMs(), TMqttPublisher::kFirstRetryMs); // not stepped: refusals wait longest
    EXPECT_EQ(log.Count("not-the-password"), 0);
}

TEST_F(MqttMosquittoTest, TlsWithTheRightCaConnectsAndAnotherCaIsRefused) {
    ASSERT_TRUE(StartBroker(true));
    settings.MqttPort = broker.TlsPort;
    settings.MqttTls = true;
    settings.MqttCaFile = broker.Path("ca.crt").toStdString();
    publisher.Start();
    ASSERT_TRUE(WaitFor([&] { return publisher.Connected(); }, 8000)) << log.Dump();
    TMqttSubscriber sub(broker.Port); // the plain listener sees what came over TLS
    ASSERT_TRUE(sub.Until([&] { return sub.Has(kBase + "/state"); })) << log.Dump();
    EXPECT_EQ(sub.Payload(kBase + "/availability"), "online");

    settings.MqttCaFile = broker.Path("other.crt").toStdString();
    publisher.SettingsChanged();
    ASSERT_TRUE(WaitFor([&] { return host.ViewState.MqttLamp == TLampColor::Red; }, 8000)) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error,
                        "TLS handshake with broker 127.0.0.1:" + std::to_string(broker.TlsPort) + " failed"),
              1)
        << log.Dump();
}

// Each way a broker's certificate can fail the check, said in its own words on the
// one line: a certificate issued for another name, one signed by a CA not trusted,
// one whose days are over.
TEST_F(MqttMosquittoTest, EachCertificateFailureIsSaidInItsOwnWords) {
    ASSERT_TRUE(StartBroker(true));
    settings.MqttTls = true;
    const struct {
        int Port;
        const char* Ca;
        const char* Said;
    } cases[] = {
        {broker.MismatchPort, "ca.crt", "certificate name mismatch"},
        {broker.TlsPort, "other.crt",
         "self-signed certificate in certificate chain (the broker's certificate "
         "is not signed by the CA in "},
        {broker.ExpiredPort, "ca.crt", "certificate has expired (or this computer's clock is wrong)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Said);
        publisher.Stop();
        log.Messages.clear();
        settings.MqttPort = c.Port;
        settings.MqttCaFile = broker.Path(c.Ca).toStdString();
        publisher.Start();
        ASSERT_TRUE(WaitFor([&] { return host.ViewState.MqttLamp == TLampColor::Red; }, 8000)) << log.Dump();
        const std::string line =
            "TLS handshake with broker 127.0.0.1:" + std::to_string(c.Port) + " failed: " + c.Said;
        EXPECT_EQ(log.Count(TDiagnosticLevel::Error, line), 1) << log.Dump();
        EXPECT_EQ(log.Count("Unknown error") + log.Count("certificate verify failed"), 0) << log.Dump();
    }
}

// A TLS connection that is refused (the broker down while it restarts, say): said,
// and tried again, instead of a handshake that waits on a dead socket for good.
TEST_F(MqttMosquittoTest, ARefusedTlsConnectionIsSaidAndTriedAgain) {
    settings.MqttHost = "127.0.0.1";
    settings.MqttPort = TMosquittoBroker::FreePort(); // nobody listens there
    settings.MqttTls = true;
    publisher.Start();
    ASSERT_TRUE(WaitFor([&] { return host.ViewState.MqttLamp == TLampColor::Red; }, 5000)) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning,
                        "cannot connect to broker 127.0.0.1:" + std::to_string(settings.MqttPort) +
                            " (the connection ended before the TLS handshake did"),
              1)
        << log.Dump();
    EXPECT_EQ(publisher.NextRetryMs(), 2 * TMqttPublisher::kFirstRetryMs)
        << "a network failure steps the wait";
}

// A broker that takes the connection and then never reads again: state messages are
// dropped once the socket's buffers are full, instead of piling up in memory.
TEST_F(MqttMosquittoTest, ABrokerThatStopsReadingCostsNoGrowingQueue) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    settings.MqttHost = "127.0.0.1";
    settings.MqttPort = ntohs(addr.sin_port);
    settings.MqttInterval = 0;

    publisher.Start();
    // Takes the next connection and its CONNECT; returns the protocol level it asks for.
    int conn = -1;
    auto acceptConnect = [&]() -> int {
        conn = -1;
        if (!WaitFor([&] {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 0) == 1)
                    conn = accept(listener, nullptr, nullptr);
                return conn >= 0;
            }))
            return -1;
        if (!WaitFor([&] {
                pollfd p{conn, POLLIN, 0};
                return poll(&p, 1, 0) == 1;
            }))
            return -1;
        unsigned char buf[512];
        // Fixed header, a one-byte length, "\0\4MQTT", then the level.
        return read(conn, buf, sizeof buf) > 8 ? buf[8] : -1;
    };
    // First a broker of the older protocol: it refuses MQTT 5 as such, and the client
    // asks again at once in 3.1.1.
    ASSERT_EQ(acceptConnect(), 5);
    const unsigned char refuse[] = {0x20, 0x02, 0x00, 0x01};
    ASSERT_EQ(write(conn, refuse, sizeof refuse), 4);
    close(conn);
    ASSERT_EQ(acceptConnect(), 4) << log.Dump();
    // Answer it, and from then on read nothing.
    const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
    ASSERT_EQ(write(conn, connack, sizeof connack), 4);
    ASSERT_TRUE(WaitFor([&] { return publisher.Connected(); })) << log.Dump();

    // Far more than the socket buffers hold (about 0.5 KB each).
    TLoop loop = shellfakes::SampleLoop();
    for (int i = 0; i < 40000; ++i) {
        loop.Time += 2.0 / 86400.0;
        publisher.LoopReceived(loop);
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    std::printf("stalled broker: %llu of 40000 state messages dropped\n",
                static_cast<unsigned long long>(publisher.DroppedStates()));
    EXPECT_GT(publisher.DroppedStates(), 0u);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "is not taking messages"), 1) << log.Dump();
    EXPECT_TRUE(publisher.Connected());
    close(conn);
    close(listener);
}
