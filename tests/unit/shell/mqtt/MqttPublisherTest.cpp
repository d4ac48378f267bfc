// The MQTT publisher, driven through a fake owner and a fake client in virtual time:
// when state messages go out, what happens while the broker is away or refuses, and
// the Home Assistant discovery configurations it keeps or removes.
#include "../files/ShellFakes.h"
#include "FakeMqttClient.h"
#include "uArchiveSeed.h"
#include "uMqttMessages.h"
#include "uMqttPublisher.h"

#include <algorithm>

using namespace shellfakes;

namespace {

const std::string kBase = "brevio/kxyz12";
const std::string kState = kBase + "/state";
const std::string kAvailability = kBase + "/availability";

std::string ConfigTopic(const std::string& field) {
    return "homeassistant/sensor/brevio_kxyz12/" + field + "/config";
}

} // namespace

class MqttPublisherTest : public ShellFilesTest {
protected:
    MqttPublisherTest() {
        settings.MqttEnabled = true;
        settings.WunderId = "KXYZ12";
        settings.MqttInterval = 0;
        host.Receive(SampleLoop());
        host.Stats = SampleStats();
    }

    TFakeMqttClient& Client() { return *made; }

    // A packet every stepMs for totalMs; the elapsed ms of each state message sent.
    std::vector<uint32_t> Stream(uint32_t stepMs, uint32_t totalMs) {
        std::vector<uint32_t> sentAt;
        const uint64_t begin = clock.Elapsed();
        for (uint32_t t = stepMs; t <= totalMs; t += stepMs) {
            clock.Advance(stepMs);
            const size_t before = Client().On(kState).size();
            publisher.LoopReceived(*host.Cur);
            if (Client().On(kState).size() > before)
                sentAt.push_back(static_cast<uint32_t>(clock.Elapsed() - begin));
        }
        return sentAt;
    }

    void StartConnected() {
        publisher.Start();
        Client().Accept();
    }

    TFakeMqttClient* made = nullptr;
    TMqttPublisher publisher{host, settings, [this] {
                                 auto c = std::make_unique<TFakeMqttClient>();
                                 made = c.get();
                                 return c;
                             }};
};

TEST_F(MqttPublisherTest, StateMessagesFollowTheInterval) {
    struct Case {
        int32_t interval;
        std::vector<uint32_t> sentAt; // packets every 2 s for 26 s
    };
    const Case cases[] = {
        {0, {2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000, 22000, 24000, 26000}},
        // The first packet after connecting goes at once (sent on connect, so 10 s after it).
        {10, {10000, 20000}},
        {5, {6000, 12000, 18000, 24000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        settings.MqttInterval = c.interval;
        StartConnected();
        ASSERT_EQ(Client().On(kState).size(), 1u); // the newest packet, at connect
        EXPECT_EQ(Stream(2000, 26000), c.sentAt);
        EXPECT_FALSE(Client().On(kState).back().Retain);
        EXPECT_EQ(Client().On(kState).back().Qos, 0);
        publisher.Stop();
        Client().Sent.clear();
    }
}

TEST_F(MqttPublisherTest, ConnectAnnouncesOnlineAndTheWillAndStopSaysOffline) {
    StartConnected();
    const TMqttOptions& o = Client().Options;
    EXPECT_EQ(o.WillTopic, kAvailability);
    EXPECT_EQ(o.WillPayload, "offline");
    EXPECT_TRUE(o.WillRetain);
    EXPECT_EQ(o.ClientId, "brevio-kxyz12");
    ASSERT_FALSE(Client().Sent.empty());
    EXPECT_EQ(Client().Sent.front().Topic, kAvailability);
    EXPECT_EQ(Client().Sent.front().Payload, "online");
    EXPECT_TRUE(Client().Sent.front().Retain);
    EXPECT_EQ(host.ViewState.MqttLamp, TLampColor::Lime);

    publisher.Stop();
    ASSERT_EQ(Client().On(kAvailability).size(), 2u);
    EXPECT_EQ(Client().On(kAvailability).back().Payload, "offline");
    EXPECT_TRUE(Client().On(kAvailability).back().Retain);
    // Not queued behind unacknowledged discovery messages that a stop no longer waits for.
    EXPECT_EQ(Client().On(kAvailability).back().Qos, 0);
    EXPECT_EQ(Client().Disconnects, 1);
    EXPECT_EQ(host.ViewState.MqttLamp, TLampColor::Gray);
}

TEST_F(MqttPublisherTest, StatesWhileDisconnectedAreDroppedAndTheNextIsCurrent) {
    settings.MqttInterval = 0;
    StartConnected();
    Client().Lose(TMqttFailure::Network, "Connection reset by peer");
    EXPECT_EQ(host.ViewState.MqttLamp, TLampColor::Red);
    EXPECT_TRUE(log.Has("connection to broker 127.0.0.1:1883 lost (Connection reset by peer)"));
    Client().Sent.clear();

    // Two packets while away: nothing is sent or kept for later.
    TLoop warmer = SampleLoop();
    warmer.Sensors.TempOut = 71.3f;
    clock.Advance(2000);
    publisher.LoopReceived(*host.Cur);
    host.Receive(warmer);
    clock.Advance(2000);
    publisher.LoopReceived(*host.Cur);
    EXPECT_TRUE(Client().Sent.empty());
    EXPECT_EQ(publisher.DroppedStates(), 2u);

    // The retry comes 5 s after the loss; availability first, then the newest packet only.
    clock.Advance(999);
    EXPECT_EQ(Client().Connects, 1);
    clock.Advance(1);
    ASSERT_EQ(Client().Connects, 2);
    Client().Accept();
    ASSERT_EQ(Client().On(kAvailability).size(), 1u);
    EXPECT_EQ(Client().On(kAvailability)[0].Payload, "online");
    ASSERT_EQ(Client().On(kState).size(), 1u);
    EXPECT_EQ(JsonMember(Client().On(kState)[0].Payload, "temp_out"), "71.3");
    EXPECT_EQ(host.ViewState.MqttLamp, TLampColor::Lime);
}

TEST_F(MqttPublisherTest, RetriesBackOffFromFiveSecondsToFiveMinutes) {
    publisher.Start();
    std::vector<uint32_t> gaps;
    uint64_t last = clock.Elapsed();
    for (int attempt = 0; attempt < 9; ++attempt) {
        const int before = Client().Connects;
        Client().Lose(TMqttFailure::Network, "Connection refused");
        while (Client().Connects == before)
            clock.Advance(1000);
        gaps.push_back(static_cast<uint32_t>(clock.Elapsed() - last) / 1000);
        last = clock.Elapsed();
    }
    EXPECT_EQ(gaps, (std::vector<uint32_t>{5, 10, 20, 40, 80, 160, 300, 300, 300}));
    EXPECT_EQ(
        log.Count(TDiagnosticLevel::Warning, "cannot connect to broker 127.0.0.1:1883 (Connection refused)"),
        1);

    // A success starts the ladder again.
    Client().Accept();
    Client().Lose(TMqttFailure::Network, "Connection reset by peer");
    EXPECT_EQ(publisher.NextRetryMs(), 10000u);
}

TEST_F(MqttPublisherTest, RefusalsAreOneErrorAndRetriedAtTheLongestWait) {
    struct Case {
        TMqttFailure failure;
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {TMqttFailure::Refused, "not authorised",
         "broker 127.0.0.1:1883 refused the connection: not authorised"},
        {TMqttFailure::Tls, "certificate verify failed",
         "TLS handshake with broker 127.0.0.1:1883 failed: "
         "certificate verify failed"},
    };
    settings.MqttPassword = "hunter2-secret";
    settings.MqttUser = "station";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.Messages.clear();
        publisher.Start();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int before = Client().Connects;
            Client().Lose(c.failure, c.text);
            clock.Advance(TMqttPublisher::kLongestRetryMs - 1000);
            EXPECT_EQ(Client().Connects, before);
            clock.Advance(1000);
            EXPECT_EQ(Client().Connects, before + 1);
        }
        EXPECT_EQ(log.Count(TDiagnosticLevel::Error, c.logged), 1) << log.Dump();
        EXPECT_EQ(host.ViewState.MqttLamp, TLampColor::Red);
        EXPECT_EQ(log.Count("hunter2"), 0);
        publisher.Stop();
    }
}

TEST_F(MqttPublisherTest, ABrokerThatNeverAnswersTimesOut) {
    publisher.Start();
    clock.Advance(TMqttPublisher::kConnectTimeoutMs);
    EXPECT_EQ(Client().Disconnects, 1);
    EXPECT_TRUE(log.Has("no answer from the broker"));
    clock.Advance(TMqttPublisher::kFirstRetryMs);
    EXPECT_EQ(Client().Connects, 2);
}

TEST_F(MqttPublisherTest, ABrokerThatStopsReadingGetsNoMoreStateMessages) {
    StartConnected();
    Client().Sent.clear();
    Client().PendingCount = TMqttPublisher::kMaxPending;
    Stream(2000, 20000);
    EXPECT_TRUE(Client().On(kState).empty());
    EXPECT_EQ(publisher.DroppedStates(), 10u);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "is not taking messages"), 1);
    Client().PendingCount = 0;
    Stream(2000, 2000);
    EXPECT_EQ(Client().On(kState).size(), 1u);
}

TEST_F(MqttPublisherTest, ArchiveRecordsGoOutOnceAndNotRetained) {
    TArchiveSample sample;
    sample.Utc = kPacketTime;
    sample.Sensors = SampleLoop().Sensors;
    sample.Extras.Interval = 5;
    sample.Extras.Rain = 0.02f;
    publisher.Start();
    publisher.ArchiveRecord(sample); // not connected yet: nothing to keep it for
    Client().Accept();
    publisher.ArchiveRecord(sample);
    const auto sent = Client().On(kBase + "/archive");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].Retain);
    EXPECT_EQ(JsonMember(sent[0].Payload, "time"), "\"2026-06-15T12:00:03+00:00\"");
    EXPECT_EQ(JsonMember(sent[0].Payload, "rain"), "0.02");
    EXPECT_EQ(JsonMember(sent[0].Payload, "interval"), "5");
}

TEST_F(MqttPublisherTest, DiscoveryConfigsCarryTheClassesAndUnitsOfEachSensor) {
    struct Row {
        const char* field;
        const char* deviceClass; // "" none
        const char* stateClass;
        const char* unitUs;
        const char* unitMetric;
    };
    const Row rows[] = {
        {"temp_out", "temperature", "measurement", "°F", "°C"},
        {"hum_out", "humidity", "measurement", "%", "%"},
        {"temp_in", "temperature", "measurement", "°F", "°C"},
        {"hum_in", "humidity", "measurement", "%", "%"},
        {"dew_point", "temperature", "measurement", "°F", "°C"},
        {"heat_index", "temperature", "measurement", "°F", "°C"},
        {"wind_chill", "temperature", "measurement", "°F", "°C"},
        {"barometer", "atmospheric_pressure", "measurement", "inHg", "hPa"},
        {"station_pressure", "atmospheric_pressure", "measurement", "inHg", "hPa"},
        {"wind_speed", "wind_speed", "measurement", "mph", "km/h"},
        {"console_wind_speed_10min_avg", "wind_speed", "measurement", "mph", "km/h"},
        {"wind_gust_10min_hi", "wind_speed", "measurement", "mph", "km/h"},
        {"wind_dir", "", "measurement", "°", "°"},
        {"rain_rate", "precipitation_intensity", "measurement", "in/h", "mm/h"},
        {"rain_day", "precipitation", "total_increasing", "in", "mm"},
        {"rain_storm", "precipitation", "total_increasing", "in", "mm"},
        {"rain_month", "precipitation", "total_increasing", "in", "mm"},
        {"rain_year", "precipitation", "total_increasing", "in", "mm"},
        {"solar", "irradiance", "measurement", "W/m²", "W/m²"},
        {"uv_index", "", "measurement", "UV index", "UV index"},
        {"et_day", "", "total_increasing", "in", "mm"},
        {"et_month", "", "total_increasing", "in", "mm"},
        {"et_year", "", "total_increasing", "in", "mm"},
        {"console_voltage", "voltage", "measurement", "V", "V"},
        {"transmitter_battery", "", "", "", ""},
        {"forecast", "", "", "", ""},
        {"time", "timestamp", "", "", ""},
    };
    ASSERT_EQ(std::size(rows), mqtt::Sensors().size());
    for (uint8_t units : {0, 1}) {
        settings.MqttUnits = units;
        StartConnected();
        // A state message that has every field the configurations point at.
        const std::string state = Client().On(kState).at(0).Payload;
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.field) + (units ? " metric" : " US"));
            const auto sent = Client().On(ConfigTopic(r.field));
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_TRUE(sent[0].Retain);
            const std::string& cfg = sent[0].Payload;
            auto expect = [&](const char* key, const char* want) {
                EXPECT_EQ(JsonMember(cfg, key), *want ? "\"" + std::string(want) + "\"" : std::string());
            };
            expect("device_class", r.deviceClass);
            expect("state_class", r.stateClass);
            expect("unit_of_measurement", units ? r.unitMetric : r.unitUs);
            expect("unique_id", ("brevio_kxyz12_" + std::string(r.field)).c_str());
            expect("state_topic", kState.c_str());
            expect("availability_topic", kAvailability.c_str());
            expect("value_template", ("{{ value_json." + std::string(r.field) + " }}").c_str());
            expect("manufacturer", "Davis");
            EXPECT_NE(JsonMember(state, r.field), "") << state;
        }
        publisher.Stop();
        Client().Sent.clear();
    }
}

TEST_F(MqttPublisherTest, TurningDiscoveryOrASensorOffRemovesItsConfig) {
    StartConnected();
    Client().Sent.clear();

    // A sensor marked bad: its configuration goes (empty and retained), the others stay.
    settings.BadSolar = true;
    settings.MqttUnits = 1;
    publisher.SettingsChanged();
    ASSERT_EQ(Client().On(ConfigTopic("solar")).size(), 1u);
    EXPECT_EQ(Client().On(ConfigTopic("solar"))[0].Payload, "");
    EXPECT_TRUE(Client().On(ConfigTopic("solar"))[0].Retain);
    EXPECT_NE(Client().On(ConfigTopic("temp_out")).at(0).Payload, "");
    Client().Sent.clear();

    settings.MqttDiscovery = false;
    publisher.SettingsChanged();
    for (const TMqttSensor& s : mqtt::Sensors()) {
        SCOPED_TRACE(s.Field);
        const auto sent = Client().On(ConfigTopic(s.Field));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Payload, "");
        EXPECT_TRUE(sent[0].Retain);
    }
    EXPECT_EQ(Client().Connects, 1); // the connection itself did not change

    // Off while disconnected: removed at the next connect, and not published again.
    settings.MqttDiscovery = true;
    publisher.SettingsChanged();
    Client().Lose(TMqttFailure::Network, "Connection reset by peer");
    settings.MqttDiscovery = false;
    publisher.SettingsChanged();
    Client().Sent.clear();
    clock.Advance(TMqttPublisher::kFirstRetryMs);
    Client().Accept();
    EXPECT_EQ(Client().On(ConfigTopic("temp_out")).size(), 1u);
    EXPECT_EQ(Client().On(ConfigTopic("temp_out"))[0].Payload, "");
}

TEST_F(MqttPublisherTest, ChangedConnectionSettingsReconnectUnderTheNewTopic) {
    StartConnected();
    settings.MqttTopic = "weather/+garden#/";
    publisher.SettingsChanged();
    // The old base says offline before the old connection goes.
    EXPECT_EQ(Client().On(kAvailability).back().Payload, "offline");
    ASSERT_EQ(Client().Connects, 2);
    EXPECT_EQ(Client().Options.WillTopic, "weather/_garden_/availability");
    Client().Accept();
    EXPECT_EQ(Client().On("weather/_garden_/availability").back().Payload, "online");
    EXPECT_EQ(Client().On("homeassistant/sensor/weather__garden_/temp_out/config").size(), 1u);

    settings.MqttEnabled = false;
    publisher.SettingsChanged();
    EXPECT_FALSE(publisher.Running());
    EXPECT_EQ(host.ViewState.MqttLamp, TLampColor::Gray);
}
