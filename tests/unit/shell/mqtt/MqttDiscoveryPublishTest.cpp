// The MQTT publisher's Home Assistant discovery, through a fake owner and a fake client in
// virtual time: the configurations it announces, keeps or removes, and what it does when
// the console falls silent, another client takes its id or Home Assistant starts again.
#include "MqttPublisherFixture.h"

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
        {"wind_dir", "wind_direction", "measurement_angle", "°", "°"},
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
        {"transmitter_battery_low", "battery", "", "", ""},
        {"forecast", "", "", "", ""},
        {"bar_trend", "", "", "", ""},
        {"storm_start", "date", "", "", ""},
        {"sunrise", "timestamp", "", "", ""},
        {"sunset", "timestamp", "", "", ""},
        {"time", "timestamp", "", "", ""},
        {"temp_out_high_today", "temperature", "measurement", "°F", "°C"},
        {"temp_out_high_today_time", "timestamp", "", "", ""},
        {"temp_out_low_today", "temperature", "measurement", "°F", "°C"},
        {"temp_out_low_today_time", "timestamp", "", "", ""},
        {"wind_gust_high_today", "wind_speed", "measurement", "mph", "km/h"},
        {"wind_gust_high_today_time", "timestamp", "", "", ""},
    };
    ASSERT_EQ(std::size(rows), mqtt::Sensors().size());
    for (uint8_t units : {0, 1}) {
        settings.MqttUnits = units;
        StartConnected();
        // A state message that has every field the configurations point at.
        const std::string state = Client().On(kState).at(0).Payload;
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.field) + (units ? " metric" : " US"));
            const bool binary = std::string(r.field) == "transmitter_battery_low";
            const auto sent = Client().On(ConfigTopic(r.field, binary ? "binary_sensor" : "sensor"));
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
            // Unavailable while the broker link or the console is gone; the time of the
            // last packet only with the broker link.
            const std::string both = "\"availability\":[{\"topic\":\"" + kAvailability + "\"},{\"topic\":\"" +
                                     kBase + "/console\"}],\"availability_mode\":\"all\"";
            const std::string brokerOnly = "\"availability\":[{\"topic\":\"" + kAvailability + "\"}]";
            EXPECT_NE(cfg.find(std::string(r.field) == "time" ? brokerOnly : both), std::string::npos) << cfg;
            if (!binary)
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
        const auto sent = Client().On(ConfigTopic(s.Field, s.Component()));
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
    // The node id, and with it every entity of Home Assistant, stays as first announced;
    // the configuration points at the new topic.
    const auto config = Client().On(ConfigTopic("temp_out"));
    ASSERT_FALSE(config.empty());
    EXPECT_EQ(JsonMember(config.back().Payload, "state_topic"), "\"weather/_garden_/state\"");
    EXPECT_TRUE(Client().On("homeassistant/sensor/weather__garden_/temp_out/config").empty());

    settings.MqttEnabled = false;
    publisher.SettingsChanged();
    EXPECT_FALSE(publisher.Running());
    EXPECT_EQ(host.ViewState.MqttLamp, TLampColor::Gray);
}

TEST_F(MqttPublisherTest, ASilentConsoleGoesOfflineAndItsOldValuesAreNotSentAgain) {
    const std::string console = kBase + "/console";
    StartConnected();
    ASSERT_EQ(Client().On(console).back().Payload, "online");
    EXPECT_TRUE(Client().On(console).back().Retain);
    Stream(2000, 10000);

    // No packet for the silent time: the console's topic says so, once.
    clock.Advance(TMqttPublisher::kConsoleSilentMs + TMqttPublisher::kConsoleCheckMs);
    EXPECT_EQ(Client().On(console).back().Payload, "offline");
    EXPECT_FALSE(publisher.ConsoleOnline());
    clock.Advance(60000);
    EXPECT_EQ(Client().On(console).size(), 2u);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "the console sends nothing"), 1);

    // A broker reconnect during the silence: the broker hears "offline", not the old values.
    Client().Lose(TMqttFailure::Network, "Connection reset by peer");
    Client().Sent.clear();
    clock.Advance(TMqttPublisher::kFirstRetryMs);
    Client().Accept();
    EXPECT_EQ(Client().On(console).back().Payload, "offline");
    EXPECT_TRUE(Client().On(kState).empty());

    // The next packet: online, and its values at once.
    clock.Advance(1000);
    publisher.LoopReceived(*host.Cur);
    EXPECT_EQ(Client().On(console).back().Payload, "online");
    EXPECT_EQ(Client().On(kState).size(), 1u);
    // A clean stop leaves both topics "offline".
    publisher.Stop();
    EXPECT_EQ(Client().On(console).back().Payload, "offline");
    EXPECT_EQ(Client().On(kAvailability).back().Payload, "offline");
}

TEST_F(MqttPublisherTest, WhatWasAnnouncedBeforeARestartIsClearedWhenItNoLongerApplies) {
    // An earlier Brevio announced an entity this one no longer has, under another prefix.
    {
        TIniFile ini(work.File(TMqttPublisher::kDiscoveryFileName));
        ini.WriteString("Discovery", "Prefix", "oldha");
        ini.WriteString("Discovery", "Node", "brevio_kxyz12");
        ini.WriteString("Discovery", "Announced", "sensor/temp_out,sensor/transmitter_battery");
        std::string error;
        ASSERT_TRUE(ini.UpdateFile(error)) << error;
    }
    settings.MqttTopic = "garden/weather"; // changed while stopped
    StartConnected();
    EXPECT_EQ(Client().On("oldha/sensor/brevio_kxyz12/temp_out/config").at(0).Payload, "");
    EXPECT_EQ(Client().On("oldha/sensor/brevio_kxyz12/transmitter_battery/config").at(0).Payload, "");
    // The node id announced first is kept, so Home Assistant's entities stay the same.
    EXPECT_NE(Client().On(ConfigTopic("temp_out")).at(0).Payload, "");
    EXPECT_TRUE(Client().On("homeassistant/sensor/garden_weather/temp_out/config").empty());
    publisher.Stop();

    // The next run knows what this one announced: discovery off removes exactly that.
    settings.MqttDiscovery = false;
    TMqttPublisher next{host, settings, [this] {
                            auto c = std::make_unique<TFakeMqttClient>();
                            made = c.get();
                            return c;
                        }};
    next.Start();
    Client().Accept();
    EXPECT_EQ(Client().On(ConfigTopic("temp_out")).at(0).Payload, "");
    EXPECT_EQ(Client().On(ConfigTopic("transmitter_battery_low", "binary_sensor")).at(0).Payload, "");
    EXPECT_TRUE(Client().On("oldha/sensor/brevio_kxyz12/temp_out/config").empty());
    next.Stop();
    // And once nothing is announced, a further connect sends no removals at all.
    Client().Sent.clear();
    next.Start();
    Client().Accept();
    EXPECT_TRUE(Client().On(ConfigTopic("temp_out")).empty());
    next.Stop();
}

TEST_F(MqttPublisherTest, HomeAssistantsBirthMessageIsAnsweredByAnnouncingAgain) {
    StartConnected();
    ASSERT_EQ(Client().Subscriptions, std::vector<std::string>{"homeassistant/status"});
    Client().Sent.clear();
    Client().Deliver("homeassistant/status", "offline");
    EXPECT_TRUE(Client().Sent.empty());
    Client().Deliver("homeassistant/status", "online");
    EXPECT_EQ(Client().On(ConfigTopic("temp_out")).size(), 1u);
    EXPECT_EQ(Client().On(kBase + "/console").back().Payload, "online");
    EXPECT_EQ(Client().On(kState).size(), 1u);
}

TEST_F(MqttPublisherTest, AnotherClientTakingTheIdOverIsOneErrorThatNamesTheSetting) {
    publisher.Start();
    for (int i = 0; i < 4; ++i) {
        Client().Accept();
        Client().Lose(TMqttFailure::TakenOver, "another client connected with the same client id");
        clock.Advance(TMqttPublisher::kLongestRetryMs);
    }
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "with the same client id"), 1) << log.Dump();
    EXPECT_EQ(log.Count("MQTT.MqttClientId"), 1);
    publisher.Stop();

    // A broker that only closes the connection: accepted and lost again within seconds,
    // three times in a row, says the same; a connection that lasted does not.
    log.Messages.clear();
    publisher.Start();
    for (int i = 0; i < 5; ++i) {
        Client().Accept();
        clock.Advance(i == 0 ? 120000 : 5000);
        Client().Lose(TMqttFailure::Network, "The connection was lost.");
        clock.Advance(TMqttPublisher::kLongestRetryMs);
        EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "with the same client id"), i >= 3 ? 1 : 0) << i;
    }
}

TEST_F(MqttPublisherTest, AnExtraSensorIsAnnouncedWhenItFirstReports) {
    TLoop withExtra = *host.Cur;
    withExtra.Sensors.ExtraTemp[0] = 65535; // none yet: no such entity
    host.Receive(withExtra);
    StartConnected();
    EXPECT_TRUE(Client().On(ConfigTopic("extra_temp_1")).empty());
    EXPECT_EQ(JsonMember(Client().On(kState).back().Payload, "extra_temp_1"), "");

    withExtra.Sensors.ExtraTemp[0] = 54.5f;
    host.Receive(withExtra);
    clock.Advance(2000);
    publisher.LoopReceived(*host.Cur);
    ASSERT_EQ(Client().On(ConfigTopic("extra_temp_1")).size(), 1u);
    EXPECT_EQ(JsonMember(Client().On(ConfigTopic("extra_temp_1"))[0].Payload, "device_class"),
              "\"temperature\"");
    EXPECT_EQ(JsonMember(Client().On(kState).back().Payload, "extra_temp_1"), "54.5");
}

TEST_F(MqttPublisherTest, TheConsolesLoop2FiguresComeWithLoop2AndGoWithoutIt) {
    settings.LoopPackets = TSettings::kLoopAndLoop2;
    TLoop2 l2;
    l2.Thsw = 84;
    l2.Rain15Min = 0.03f;
    bool packet = false; // no LOOP2 packet on this link yet
    publisher.ConsoleLoop2 = [&]() { return packet ? &l2 : nullptr; };
    auto announced = [&]() {
        return TIniFile(work.File(TMqttPublisher::kDiscoveryFileName))
            .ReadString("Discovery", "Announced", "");
    };
    StartConnected();
    EXPECT_TRUE(Client().On(ConfigTopic("console_thsw")).empty());
    EXPECT_EQ(JsonMember(Client().On(kState).back().Payload, "console_thsw"), "");

    // The first LOOP2 packet: every figure is announced, labelled as the console's, before its value.
    packet = true;
    clock.Advance(2000);
    publisher.LoopReceived(*host.Cur);
    for (const TMqttSensor& sensor : mqtt::Loop2Sensors()) {
        SCOPED_TRACE(sensor.Field);
        ASSERT_EQ(Client().On(ConfigTopic(sensor.Field)).size(), 1u);
        EXPECT_EQ(
            JsonMember(Client().On(ConfigTopic(sensor.Field))[0].Payload, "name").rfind("\"Console ", 0), 0u);
        EXPECT_NE(JsonMember(Client().On(kState).back().Payload, sensor.Field), "");
    }
    // Rain over the last 15 minutes falls as well as rises: a measurement, not a growing total.
    const std::string rain = Client().On(ConfigTopic("console_rain_15min_sum"))[0].Payload;
    EXPECT_EQ(JsonMember(rain, "device_class"), "\"precipitation\"");
    EXPECT_EQ(JsonMember(rain, "state_class"), "\"measurement\"");
    EXPECT_EQ(JsonMember(Client().On(kState).back().Payload, "console_thsw"), "84.0");
    EXPECT_NE(announced().find("sensor/console_thsw"), std::string::npos);
    publisher.Stop();

    // A restart: the new link has no LOOP2 packet yet, and the entities stay (their values null).
    packet = false;
    Client().Sent.clear();
    TMqttPublisher next{host, settings, [this] {
                            auto c = std::make_unique<TFakeMqttClient>();
                            made = c.get();
                            return c;
                        }};
    next.ConsoleLoop2 = publisher.ConsoleLoop2;
    next.Start();
    Client().Accept();
    for (const auto& m : Client().On(ConfigTopic("console_thsw")))
        EXPECT_NE(m.Payload, "") << "removed while waiting for the first LOOP2 packet";
    EXPECT_EQ(JsonMember(Client().On(kState).back().Payload, "console_thsw"), "null");

    // LOOP2 turned off: the entities go at the next packet, and the memory forgets them.
    settings.LoopPackets = "LOOP";
    packet = true; // a packet kept from before is no current figure
    clock.Advance(2000);
    next.LoopReceived(*host.Cur);
    for (const TMqttSensor& sensor : mqtt::Loop2Sensors()) {
        ASSERT_FALSE(Client().On(ConfigTopic(sensor.Field)).empty()) << sensor.Field;
        EXPECT_EQ(Client().On(ConfigTopic(sensor.Field)).back().Payload, "") << sensor.Field;
    }
    EXPECT_EQ(JsonMember(Client().On(kState).back().Payload, "console_thsw"), "");
    for (const TMqttSensor& sensor : mqtt::Loop2Sensors())
        EXPECT_EQ(announced().find("sensor/" + sensor.Field + ","), std::string::npos) << announced();
}

TEST_F(MqttPublisherTest, AlarmSensorsFollowTheStateAtConnectAndASwitchedOffOneIsRemoved) {
    bool gustOn = true;
    publisher.BinarySensors = [&] {
        std::vector<mqtt::TMqttBinarySensor> out{
            {"frost", "Alarm: Frost", "cold", true, false},
            {"wind_gust", "Alarm: High wind gust", "safety", false, !gustOn}};
        return out;
    };
    const std::string frostConfig = "homeassistant/binary_sensor/brevio_kxyz12/frost/config";
    const std::string gustConfig = "homeassistant/binary_sensor/brevio_kxyz12/wind_gust/config";
    StartConnected();
    const std::vector<TPublished>& sent = Client().Sent;
    auto at = [&](const std::string& topic) {
        for (size_t i = 0; i < sent.size(); ++i)
            if (sent[i].Topic == topic)
                return static_cast<int>(i);
        return -1;
    };
    ASSERT_GE(at(kState), 0);
    EXPECT_GT(at(frostConfig), at(kState)) << "a full round of alarms must not crowd out the state";
    EXPECT_EQ(JsonMember(Client().On(frostConfig).back().Payload, "device_class"), "\"cold\"");
    ASSERT_EQ(Client().On(kBase + "/alarm/frost").size(), 1u);
    EXPECT_EQ(Client().On(kBase + "/alarm/frost")[0].Payload, "ON");
    EXPECT_TRUE(Client().On(kBase + "/alarm/frost")[0].Retain);
    EXPECT_EQ(Client().On(kBase + "/alarm/wind_gust")[0].Payload, "OFF");

    // Switched off: the configuration and the state go, as empty retained messages.
    gustOn = false;
    publisher.BinarySensorsChanged();
    ASSERT_FALSE(Client().On(gustConfig).empty());
    EXPECT_EQ(Client().On(gustConfig).back().Payload, "");
    EXPECT_TRUE(Client().On(gustConfig).back().Retain);
    EXPECT_EQ(Client().On(kBase + "/alarm/wind_gust").back().Payload, "");
    // A change of a removed sensor publishes nothing.
    const size_t before = sent.size();
    publisher.BinarySensorChanged({"wind_gust", "Alarm: High wind gust", "safety", true, true});
    EXPECT_EQ(sent.size(), before);
}

TEST_F(MqttPublisherTest, FailedConnectionAttemptsAreCountedUntilOneSucceeds) {
    publisher.Start();
    EXPECT_EQ(publisher.FailedAttempts(), 0u);
    for (uint32_t n = 1; n <= 3; ++n) {
        Client().Lose(TMqttFailure::Network, "Connection refused");
        EXPECT_EQ(publisher.FailedAttempts(), n);
        ASSERT_TRUE(
            clock.AdvanceUntil([&] { return Client().Attempting; }, TMqttPublisher::kLongestRetryMs, 500));
    }
    Client().Accept();
    EXPECT_EQ(publisher.FailedAttempts(), 0u);
}
