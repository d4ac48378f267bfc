// The archive topic as a delivery, through a fake broker on a real history store in
// virtual time: records missed while the broker was away go out afterwards, oldest
// first and before new ones, each once; what the broker acknowledged survives a
// restart; at most a bounded number is ever unacknowledged.
#include "../files/ShellFakes.h"
#include "FakeMqttClient.h"
#include "uArchiveSeed.h"
#include "uHistoryKeeper.h"
#include "uMqttPublisher.h"

#include <gmock/gmock.h>

using namespace shellfakes;

namespace {

const std::string kArchive = "brevio/kxyz12/archive";
// 2026-06-15 12:05 UTC: the first record after the test's clock starts (12:00).
constexpr int64_t kStart = 1781524800 + 300;

class MqttArchiveDeliveryTest : public ShellFilesTest {
protected:
    MqttArchiveDeliveryTest() {
        settings.MqttEnabled = true;
        settings.WunderId = "KXYZ12";
        host.Receive(SampleLoop());
        keeper = std::make_unique<THistoryKeeper>(work.File("history.sqlite"));
    }

    std::unique_ptr<TMqttPublisher> MakePublisher() {
        auto p = std::make_unique<TMqttPublisher>(host, settings, [this] {
            auto c = std::make_unique<TFakeMqttClient>();
            made = c.get();
            return c;
        });
        p->SetHistory(keeper->Store());
        return p;
    }

    // The console writes record n (5-minute records from kStart); the owner stores it
    // and tells the publisher.
    void Record(TMqttPublisher& p, int n) {
        // The console writes a record at its time, never ahead of the clock.
        const int64_t due = kStart + 300 * n + 1;
        const int64_t now = UnixSecondsOf(TRuntime::Clock().NowUtc());
        if (now < due)
            clock.Advance(static_cast<uint32_t>(due - now) * 1000);
        TArchiveSample s;
        s.Utc = DateTimeOfUnix(kStart + 300 * n);
        s.Sensors = SampleLoop().Sensors;
        s.Sensors.TempOut = 50.0f + static_cast<float>(n) / 10.0f;
        s.Extras.Interval = 5;
        ASSERT_TRUE(keeper->Store({s}, nullptr));
        p.ArchiveRecord(s);
    }

    // The record numbers of the archive messages sent, in order.
    std::vector<int> Sent() const {
        std::vector<int> out;
        for (const TPublished& m : made->On(kArchive)) {
            EXPECT_EQ(m.Qos, 1);
            EXPECT_FALSE(m.Retain);
            const std::string t = JsonMember(m.Payload, "time"); // "\"2026-06-15T12:05:00+00:00\""
            const int hh = std::stoi(t.substr(12, 2)), mm = std::stoi(t.substr(15, 2));
            const int day = std::stoi(t.substr(9, 2)) - 15;
            out.push_back(((day * 24 + hh - 12) * 60 + mm) / 5 - 1);
        }
        return out;
    }

    std::unique_ptr<THistoryKeeper> keeper;
    TFakeMqttClient* made = nullptr;
};

std::vector<int> Range(int from, int to) {
    std::vector<int> out;
    for (int n = from; n <= to; ++n)
        out.push_back(n);
    return out;
}

} // namespace

TEST_F(MqttArchiveDeliveryTest, AnOutageIsDeliveredAfterwardsOnceInOrderBeforeNewRecords) {
    auto p = MakePublisher();
    Record(*p, 0); // in the store before the first connect: the delivery starts after it
    p->Start();
    made->Accept();
    EXPECT_TRUE(Sent().empty());
    Record(*p, 1);
    made->Acknowledge();
    EXPECT_EQ(Sent(), std::vector<int>{1});
    EXPECT_EQ(p->ArchiveCursor(), kStart + 300);

    // The broker is away for an hour: twelve records reach only the store.
    made->Lose(TMqttFailure::Network, "Connection reset by peer");
    for (int n = 2; n <= 13; ++n)
        Record(*p, n);
    made->Sent.clear();
    made->Accept();
    // At most the bound unacknowledged at once, oldest first.
    EXPECT_EQ(Sent(), Range(2, 1 + static_cast<int>(TMqttPublisher::kArchiveInFlight)));
    made->Acknowledge(3);
    Record(*p, 14); // a new record waits behind the outage's
    made->Acknowledge();
    made->Acknowledge();
    EXPECT_EQ(Sent(), Range(2, 14));
    EXPECT_EQ(p->ArchiveCursor(), kStart + 300 * 14);
}

TEST_F(MqttArchiveDeliveryTest, ARestartResendsOnlyWhatTheBrokerHadNotAcknowledged) {
    auto p = MakePublisher();
    p->Start();
    made->Accept();
    for (int n = 0; n < 5; ++n)
        Record(*p, n);
    made->Acknowledge(3); // records 0..2 are through, 3 and 4 are not
    p.reset();            // brevio stops (or is killed: the cursor is in the store)

    for (int n = 5; n < 8; ++n)
        Record(*MakePublisher(), n); // written while nobody published
    auto again = MakePublisher();
    again->Start();
    made->Accept();
    made->Acknowledge();
    // 3 and 4 once more (QoS 1 allows that; their times let a consumer drop them), then
    // the rest; nothing of 0..2.
    EXPECT_EQ(Sent(), Range(3, 7));
    EXPECT_EQ(again->ArchiveCursor(), kStart + 300 * 7);
}

TEST_F(MqttArchiveDeliveryTest, WithoutAStoreEachRecordGoesOnceAsItComes) {
    auto p = MakePublisher();
    p->SetHistory(nullptr);
    p->Start();
    made->Accept();
    Record(*p, 0);
    Record(*p, 1);
    EXPECT_EQ(Sent(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(p->ArchiveCursor());
}
