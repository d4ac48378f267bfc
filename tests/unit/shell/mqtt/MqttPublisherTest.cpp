// The MQTT publisher, driven through a fake owner and a fake client in virtual time:
// when state messages go out, what happens while the broker is away or refuses, and
// the archive records it sends.
#include "MqttPublisherFixture.h"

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
    // The default id names the station and, by a digest, this computer and data folder.
    EXPECT_EQ(o.ClientId.rfind("brevio-kxyz12-", 0), 0u) << o.ClientId;
    EXPECT_EQ(o.ClientId.size(), std::string("brevio-kxyz12-").size() + 6);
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

TEST_F(MqttPublisherTest, RetriesBackOffFromFiveSecondsToAMinute) {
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
    EXPECT_EQ(gaps, (std::vector<uint32_t>{5, 10, 20, 40, 60, 60, 60, 60, 60}));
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
            clock.Advance(TMqttPublisher::kRefusedRetryMs - 1000);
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
