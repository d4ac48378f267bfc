// The archive topic as a delivery against a real mosquitto broker: a consumer with a
// session the broker keeps receives every record of a broker outage once and in
// order, with brevio (the publisher) restarted during the outage.
#include "../unit/shell/files/ShellFakes.h"
#include "../unit/shell/mqtt/FakeMqttClient.h"
#include "IntegrationSupport.h"
#include "MosquittoBroker.h"
#include "uArchiveSeed.h"
#include "uHistoryKeeper.h"
#include "uMqttMessages.h"
#include "uMqttMosquitto.h"
#include "uMqttPublisher.h"

#include <gtest/gtest.h>

namespace {

// Five-minute records of a day well past, so no clock can take them for the future.
constexpr int64_t kStart = 1767225600; // 2026-01-01 00:00 UTC

TArchiveSample Sample(int n) {
    TArchiveSample s;
    s.Utc = DateTimeOfUnix(kStart + 300 * n);
    s.Sensors = shellfakes::SampleLoop().Sensors;
    s.Extras.Interval = 5;
    return s;
}

std::string TimeOf(int n) {
    return "\"" + mqtt::IsoUtc(DateTimeOfUnix(kStart + 300 * n)) + "\"";
}

} // namespace

TEST(MqttArchiveDelivery, ABrokerOutageAndAPublisherRestartLoseAndDoubleNothing) {
    if (!TMosquittoBroker::Available())
        GTEST_SKIP() << "mosquitto or mosquitto_passwd is not installed (scripts/setup installs them)";
    shellfakes::TWorkDir work;
    TEnvScope keyFile{"BREVIO_KEY_FILE", (work.File("key") + "/credential.key").c_str()};
    TSettings settings{work.File("Tolvane.ini")};
    shellfakes::TLoopHost host;
    host.Receive(shellfakes::SampleLoop());
    TLogCapture log;
    TMosquittoBroker broker;
    broker.Persistent = true;
    ASSERT_TRUE(broker.Prepare(false) && broker.Start());
    settings.MqttEnabled = true;
    settings.WunderId = "KXYZ12";
    settings.MqttHost = "127.0.0.1";
    settings.MqttPort = broker.Port;
    settings.MqttUser = TMosquittoBroker::kUser;
    settings.MqttPassword = TMosquittoBroker::kPassword;
    THistoryKeeper keeper(work.File("history.sqlite"));
    ASSERT_TRUE(keeper.Store());
    auto makePublisher = [&] {
        auto p = std::make_unique<TMqttPublisher>(host, settings,
                                                  [] { return std::make_unique<TMqttMosquitto>(); });
        p->SetHistory(keeper.Store());
        p->Start();
        return p;
    };
    auto record = [&](TMqttPublisher& p, int n) {
        ASSERT_TRUE(keeper.Store({Sample(n)}, nullptr));
        p.ArchiveRecord(Sample(n));
    };

    // One record is there before the first start: the delivery begins after it.
    ASSERT_TRUE(keeper.Store({Sample(0)}, nullptr));
    auto publisher = makePublisher();
    ASSERT_TRUE(WaitFor([&] { return publisher->Connected(); }, 8000)) << log.Dump();
    TArchiveConsumer consumer(broker.Port, "brevio/kxyz12/archive");
    // The consumer's session exists once a record reaches it.
    int n = 1;
    ASSERT_TRUE(consumer.Until([&] {
        record(*publisher, n++);
        return !consumer.Payloads.empty();
    })) << log.Dump();
    // The first record the consumer saw (those before its subscription went to nobody).
    int first = -1;
    for (int k = 0; k < n && first < 0; ++k)
        if (JsonMember(consumer.Payloads[0], "time") == TimeOf(k))
            first = k;
    ASSERT_GE(first, 0) << consumer.Payloads[0];
    // Everything so far acknowledged by the broker and by the consumer (whose own
    // unacknowledged messages the broker would rightly send it again after a restart).
    ASSERT_TRUE(consumer.Until([&] {
        return publisher->ArchiveCursor() == kStart + 300 * (n - 1) &&
               consumer.Payloads.size() == static_cast<size_t>(n - first);
    }));
    consumer.Until([] { return false; }, 300);

    // The broker goes away for six records; brevio restarts in the middle of it.
    broker.Stop();
    ASSERT_TRUE(WaitFor([&] { return !publisher->Connected(); }, 8000));
    const int outageFrom = n;
    for (int k = 0; k < 3; ++k)
        record(*publisher, n++);
    publisher.reset();
    publisher = makePublisher();
    for (int k = 0; k < 3; ++k)
        record(*publisher, n++);
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(WaitFor([&] { return publisher->Connected(); }, 30000)) << log.Dump();
    record(*publisher, n++); // a new record after the outage's

    ASSERT_TRUE(
        consumer.Until([&] { return consumer.Payloads.size() >= static_cast<size_t>(n - first); }, 30000))
        << consumer.Payloads.size() << " of " << n - first << "\n"
        << log.Dump();
    consumer.Until([] { return false; }, 500); // nothing more comes
    std::string got;
    for (const std::string& p : consumer.Payloads)
        got += JsonMember(p, "time") + " ";
    ASSERT_EQ(consumer.Payloads.size(), static_cast<size_t>(n - first)) << got;
    for (int k = first; k < n; ++k)
        EXPECT_EQ(JsonMember(consumer.Payloads[static_cast<size_t>(k - first)], "time"), TimeOf(k))
            << "record " << k << (k >= outageFrom ? " (of the outage)" : "");
    EXPECT_TRUE(log.Has("which the broker has not acknowledged yet")) << log.Dump();
}
