// The copy to a shared database server, through a fake sink that plays the server, on
// a real history store in virtual time: what goes in which batch, resuming from what
// the server holds, and what a server that fails or refuses costs in the log.
#include "../../history/HistorySampleRecords.h"
#include "../files/ShellFakes.h"
#include "uDbDelivery.h"
#include "uDbRows.h"
#include "uHistoryKeeper.h"

#include <set>

using namespace shellfakes;

namespace {

class TFakeSink : public IDbSink {
public:
    void Open(const TDbOptions& o) override {
        Options = o;
        ++Opens;
        IsBusy = true;
    }
    void Close() override {
        ++Closes;
        IsBusy = false;
    }
    bool Submit(TDbBatch b) override {
        if (IsBusy)
            return false;
        Batches.push_back(std::move(b));
        IsBusy = true;
        return true;
    }
    bool Busy() const override { return IsBusy; }
    std::vector<TDbEvent> Poll() override {
        std::vector<TDbEvent> out;
        out.swap(Events);
        return out;
    }

    // The server's side; the owner hears of it at once, as the real sink's queued call
    // tells it.
    void Answer(TDbEvent e) {
        IsBusy = false;
        Events.push_back(std::move(e));
        if (OnEvents)
            OnEvents();
    }
    void Connected(std::optional<int64_t> newest) {
        TDbEvent e;
        e.Kind = TDbEventKind::Connected;
        e.Newest = newest;
        Answer(e);
    }
    // Takes the last batch in: its times go into the server's table.
    void Copied() {
        const TDbBatch& b = Batches.back();
        if (b.Table == kDbArchiveTable) {
            size_t from = 0;
            while (from < b.Rows.size()) {
                const size_t tab = b.Rows.find('\t', from);
                Times.insert(b.Rows.substr(tab + 1, 19));
                from = b.Rows.find('\n', from) + 1;
            }
        }
        TDbEvent e;
        e.Kind = TDbEventKind::Copied;
        e.Through = b.Through;
        e.RowCount = b.RowCount;
        Answer(e);
    }
    void Fails(TDbFailure f, const std::string& text) {
        TDbEvent e;
        e.Kind = TDbEventKind::Failed;
        e.Failure = f;
        e.Text = text;
        Answer(e);
    }

    TDbOptions Options;
    int Opens = 0, Closes = 0;
    bool IsBusy = false;
    std::vector<TDbBatch> Batches;
    std::vector<TDbEvent> Events;
    std::set<std::string> Times; // "YYYY-MM-DD HH:MM:SS" of every archive row taken
};

constexpr int64_t kStart = 1767225600; // 2026-01-01 00:00 UTC

class DbDeliveryTest : public ShellFilesTest {
protected:
    DbDeliveryTest() {
        settings.DbEnabled = true;
        settings.DbUrl = "postgresql://brevio@127.0.0.1:5432/weather";
        settings.DbPassword = "hunter2-db";
        settings.WunderId = "KXYZ12";
        keeper = std::make_unique<THistoryKeeper>(work.File("history.sqlite"));
        delivery.SetHistory(keeper->Store());
    }
    void Store(int from, int count) {
        ASSERT_EQ(keeper->Store()->Insert(SampleRecords(kStart, from, count)), THistoryStatus::Ok);
    }
    void Poll() { clock.Advance(10); }
    // Answers every batch until the delivery has nothing more to send.
    void CopyAll() {
        for (int guard = 0; guard < 100 && sink->IsBusy; ++guard) {
            sink->Copied();
            Poll();
        }
    }

    std::unique_ptr<THistoryKeeper> keeper;
    TFakeSink* sink = nullptr;
    TLogCapture log;
    TDbDelivery delivery{settings, [this] {
                             auto s = std::make_unique<TFakeSink>();
                             sink = s.get();
                             return s;
                         }};
};

} // namespace

TEST_F(DbDeliveryTest, EveryRecordGoesInBatchesWithTheDaysTheyTouchAndResumesAfterWhatTheServerHolds) {
    Store(0, 4500);
    delivery.Start();
    ASSERT_EQ(sink->Opens, 1);
    EXPECT_EQ(sink->Options.Station, "kxyz12");
    EXPECT_EQ(sink->Options.Password, "hunter2-db");
    sink->Connected(std::nullopt); // a server that has nothing of this station yet
    Poll();
    CopyAll();
    // 2000 + 2000 + 500 records, each batch with the summaries of its days (7 days,
    // then 7 more, then the last 2) in the same transaction.
    ASSERT_EQ(sink->Batches.size(), 3u);
    EXPECT_EQ(sink->Batches[0].Table, kDbArchiveTable);
    EXPECT_EQ(sink->Batches[0].RowCount, kDbBatchRecords);
    EXPECT_FALSE(sink->Batches[0].Upsert);
    ASSERT_EQ(sink->Batches[0].With.size(), 1u);
    EXPECT_EQ(sink->Batches[0].With[0].Table, kDbDailyTable);
    EXPECT_TRUE(sink->Batches[0].With[0].Upsert);
    EXPECT_EQ(sink->Batches[2].RowCount, 500u);
    EXPECT_EQ(sink->Times.size(), 4500u);
    EXPECT_EQ(delivery.Cursor(), kStart + 300 * 4499);
    EXPECT_TRUE(delivery.CaughtUp());
    // A row: the station, the time, the interval, then every field, \N for no reading.
    const std::string& rows = sink->Batches[0].Rows;
    EXPECT_EQ(rows.rfind("kxyz12\t2026-01-01 00:00:00+00\t5\t40.5\t\\N\t", 0), 0u) << rows.substr(0, 80);

    // A new record goes at once; the server then fails in the middle of one.
    Store(4500, 1);
    delivery.ArchiveRecord();
    ASSERT_EQ(sink->Batches.size(), 4u);
    sink->Fails(TDbFailure::Network, "server closed the connection unexpectedly");
    Poll();
    EXPECT_EQ(delivery.Lamp(), TLampColor::Red);
    // Back when the server holds up to record 4499 (the failed batch never committed).
    clock.Advance(TDbDelivery::kFirstRetryMs);
    ASSERT_EQ(sink->Opens, 2);
    sink->Connected(kStart + 300 * 4499);
    Poll();
    CopyAll();
    EXPECT_EQ(sink->Times.size(), 4501u);
    EXPECT_EQ(delivery.Cursor(), kStart + 300 * 4500);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Database: cannot reach the server"), 1) << log.Dump();
    EXPECT_TRUE(log.Has("Database: connected to postgresql://brevio@127.0.0.1:5432/weather again"));
    EXPECT_EQ(log.Count("hunter2"), 0);
}

TEST_F(DbDeliveryTest, FailuresCostOneLineThenQuietRetriesThatBackOff) {
    struct Case {
        TDbFailure failure;
        TDiagnosticLevel level;
        const char* said;
        std::vector<uint32_t> gaps; // seconds between attempts
    };
    const Case cases[] = {
        {TDbFailure::Network,
         TDiagnosticLevel::Warning,
         "cannot reach the server",
         {5, 10, 20, 40, 80, 160, 300}},
        {TDbFailure::Refused,
         TDiagnosticLevel::Error,
         "refused the login: password authentication failed",
         {300, 300, 300}},
        {TDbFailure::Rejected, TDiagnosticLevel::Error, "has a table been changed by hand", {5, 10, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        log.Messages.clear();
        delivery.Start();
        std::vector<uint32_t> gaps;
        for (size_t attempt = 0; attempt < c.gaps.size(); ++attempt) {
            const int before = sink->Opens;
            sink->Fails(c.failure, std::string("password authentication failed for user \"brevio\""));
            uint32_t waited = 0;
            while (sink->Opens == before && waited < 400000) {
                clock.Advance(250);
                waited += 250;
            }
            gaps.push_back(waited / 1000);
        }
        EXPECT_EQ(gaps, c.gaps);
        EXPECT_EQ(log.Count(c.level, c.said), 1) << log.Dump();
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Database") +
                      log.Count(TDiagnosticLevel::Error, "Database"),
                  1)
            << log.Dump();
        EXPECT_EQ(log.Count("hunter2"), 0);
        delivery.Stop();
    }
}

// What the upload alarm counts: failed connects and refused batches in a row, until
// the server takes a batch; a server that lets us in only to refuse every batch goes
// on counting.
TEST_F(DbDeliveryTest, FailedAttemptsCountUntilTheServerTakesTheRecords) {
    Store(0, 10);
    delivery.Start();
    for (uint32_t n = 1; n <= 3; ++n) {
        sink->Fails(TDbFailure::Network, "connection refused");
        Poll();
        EXPECT_EQ(delivery.FailedAttempts(), n);
        clock.Advance(TDbDelivery::kLongestRetryMs);
    }
    sink->Connected(std::nullopt);
    Poll();
    EXPECT_EQ(delivery.FailedAttempts(), 3u) << "let in is not yet delivered";
    ASSERT_TRUE(sink->IsBusy);
    sink->Fails(TDbFailure::Rejected, "permission denied for table archive");
    Poll();
    EXPECT_EQ(delivery.FailedAttempts(), 4u);
    clock.Advance(TDbDelivery::kLongestRetryMs);
    sink->Connected(std::nullopt);
    Poll();
    CopyAll();
    EXPECT_EQ(delivery.FailedAttempts(), 0u);
    EXPECT_EQ(sink->Times.size(), 10u);
    sink->Fails(TDbFailure::Network, "server closed the connection unexpectedly");
    Poll();
    EXPECT_EQ(delivery.FailedAttempts(), 1u);
    delivery.Stop();
    EXPECT_EQ(delivery.FailedAttempts(), 0u) << "switched off, nothing is failing";
}

TEST_F(DbDeliveryTest, AConnectionStringWithAPasswordInItIsRefusedBeforeAnythingIsSent) {
    for (const char* url :
         {"postgresql://brevio:s3cret@127.0.0.1/weather", "host=127.0.0.1 password=s3cret"}) {
        SCOPED_TRACE(url);
        log.Messages.clear();
        settings.DbUrl = url;
        delivery.Start();
        EXPECT_FALSE(delivery.Running());
        EXPECT_EQ(sink, nullptr); // no sink was even made
        EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "DbUrl holds a password"), 1);
        EXPECT_EQ(log.Count("s3cret"), 0);
    }
    EXPECT_EQ(DbUrlForDisplay("postgresql://u:pw@h:5/d?sslmode=require"),
              "postgresql://u:(hidden)@h:5/d?sslmode=require");
    EXPECT_EQ(DbUrlForDisplay("host=h password='a b' dbname=d"), "host=h password=(hidden) dbname=d");
    EXPECT_FALSE(DbUrlHasPassword("postgresql://u@h/d?sslmode=require"));
}
