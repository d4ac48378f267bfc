// The copy to a shared database server against a real PostgreSQL cluster made by the
// test: every record arrives once across a server restart and a refused network; a
// wrong password, a server that never answers and a table changed by hand each cost
// one clear line, leave the local store alone, and never hold the event loop.
#include "../unit/history/HistorySampleRecords.h"
#include "../unit/shell/files/ShellFakes.h"
#include "IntegrationSupport.h"
#include "PostgresServer.h"
#include "uDbDelivery.h"
#include "uHistoryKeeper.h"
#include "uPgSink.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr int64_t kStart = 1767225600; // 2026-01-01 00:00 UTC

class DbDeliveryPgTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TPostgresServer::Available())
            GTEST_SKIP() << "PostgreSQL's server is not installed (scripts/setup installs it)";
        ASSERT_TRUE(server.Prepare()) << server.Output;
        ASSERT_TRUE(server.Start()) << server.Server.readAll().toStdString();
        settings.DbEnabled = true;
        settings.DbUrl = server.Url();
        settings.DbPassword = TPostgresServer::kPassword;
        settings.DbStation = "north-field";
        keeper = std::make_unique<THistoryKeeper>(work.File("history.sqlite"));
        delivery.SetHistory(keeper->Store());
    }
    void TearDown() override { delivery.Stop(); }

    void Store(int from, int count) {
        ASSERT_EQ(keeper->Store()->Insert(SampleRecords(kStart, from, count)), THistoryStatus::Ok);
    }
    std::string ServerCount() {
        return server.Query("SELECT count(*) FROM brevio_archive WHERE station = 'north-field'");
    }

    TPostgresServer server;
    shellfakes::TWorkDir work;
    TEnvScope keyFile{"BREVIO_KEY_FILE", (work.File("key") + "/credential.key").c_str()};
    TSettings settings{work.File("Tolvane.ini")};
    std::unique_ptr<THistoryKeeper> keeper;
    TLogCapture log;
    TDbDelivery delivery{settings, [] { return std::make_unique<TPgSink>(); }};
};

} // namespace

TEST_F(DbDeliveryPgTest, TheServerEndsWithExactlyTheStoresRecordsAcrossARestart) {
    Store(0, 3000);
    delivery.Start();
    ASSERT_TRUE(WaitFor([&] { return delivery.CaughtUp() && ServerCount() == "3000"; }, 60000)) << log.Dump();
    EXPECT_EQ(server.Query("SELECT temp_out FROM brevio_archive WHERE station = 'north-field' AND "
                           "time = '2026-01-01 00:05:00+00'"),
              "41.5");
    // The daily summaries came along: the first day's rain is its records' sum.
    EXPECT_EQ(
        server.Query("SELECT round(sum::numeric, 2) FROM brevio_daily WHERE station = 'north-field' AND "
                     "day = '2026-01-01' AND field = 'rain'"),
        server.Query(
            "SELECT round(sum(rain)::numeric, 2) FROM brevio_archive WHERE station = "
            "'north-field' AND time > '2026-01-01 00:00:00+00' AND time <= '2026-01-02 00:00:00+00'"));

    // The server goes away (the network to it refuses) while records keep coming.
    server.Stop();
    Store(3000, 500);
    delivery.ArchiveRecord();
    ASSERT_TRUE(WaitFor([&] { return delivery.Lamp() == TLampColor::Red; }, 30000)) << log.Dump();
    ASSERT_TRUE(server.Start());
    Store(3500, 10);
    ASSERT_TRUE(WaitFor([&] { return delivery.CaughtUp() && ServerCount() == "3510"; }, 60000))
        << ServerCount() << "\n"
        << log.Dump();
    EXPECT_EQ(server.Query("SELECT count(DISTINCT time) FROM brevio_archive"), "3510");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Database: cannot reach the server"), 1) << log.Dump();
    EXPECT_EQ(log.Count(TPostgresServer::kPassword), 0);
}

TEST_F(DbDeliveryPgTest, AWrongPasswordIsOneErrorWithoutThePassword) {
    settings.DbPassword = "not-the-Db-pw";
    Store(0, 10);
    delivery.Start();
    ASSERT_TRUE(WaitFor([&] { return delivery.Lamp() == TLampColor::Red; }, 30000)) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "refused the login"), 1) << log.Dump();
    EXPECT_EQ(log.Count("not-the-Db-pw"), 0);
    EXPECT_EQ(delivery.NextRetryMs(), TDbDelivery::kFirstRetryMs); // refusals wait longest, not stepped
}

TEST_F(DbDeliveryPgTest, ATableChangedByHandIsOneErrorAndTheLocalStoreIsUnharmed) {
    Store(0, 10);
    delivery.Start();
    ASSERT_TRUE(WaitFor([&] { return delivery.CaughtUp() && ServerCount() == "10"; }, 30000)) << log.Dump();
    server.Query("ALTER TABLE brevio_archive ALTER COLUMN temp_out TYPE integer USING temp_out::integer");
    ASSERT_EQ(server.Error, "");
    Store(10, 5);
    delivery.ArchiveRecord();
    ASSERT_TRUE(WaitFor([&] { return delivery.Lamp() == TLampColor::Red; }, 30000)) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error,
                        "refused the records (the table brevio_archive has temp_out as integer"),
              1)
        << log.Dump();
    EXPECT_EQ(keeper->Store()->RecordCount(), 15);
    EXPECT_EQ(ServerCount(), "10");
}

TEST_F(DbDeliveryPgTest, AServerThatNeverAnswersIsGivenUpWithoutHoldingTheEventLoop) {
    // A listener that accepts and never says a word.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    settings.DbUrl = "postgresql://brevio@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/postgres";
    delivery.TimeoutMs = 2000;
    Store(0, 10);
    int ticks = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
    beat.start(100);
    delivery.Start();
    ASSERT_TRUE(WaitFor([&] { return delivery.Lamp() == TLampColor::Red; }, 15000)) << log.Dump();
    EXPECT_GE(ticks, 10); // the event loop ran all along, at its own pace
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Database: cannot reach the server"), 1) << log.Dump();
    close(listener);
}

TEST_F(DbDeliveryPgTest, AnExportCopiesAWholeStoreOnceAndAgainDoublesNothing) {
    Store(0, 2500);
    keeper.reset(); // vpctl reads the file on its own
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PGPASSWORD", TPostgresServer::kPassword);
    const QStringList args{"history",   "export",
                           "--db",      QString::fromStdString(work.File("history.sqlite")),
                           "--db-url",  QString::fromStdString(server.Url()),
                           "--station", "north-field"};
    const TRun first = RunProgram(QString(BREVIO_BIN_DIR) + "/vpctl", args, 60000, env);
    ASSERT_EQ(first.Code, 0) << first.Err;
    EXPECT_NE(first.Err.find("2500 records copied"), std::string::npos) << first.Err;
    EXPECT_EQ(ServerCount(), "2500");
    const TRun again = RunProgram(QString(BREVIO_BIN_DIR) + "/vpctl", args, 60000, env);
    ASSERT_EQ(again.Code, 0) << again.Err;
    EXPECT_EQ(ServerCount(), "2500");
    EXPECT_EQ(first.Err.find(TPostgresServer::kPassword), std::string::npos);

    // Without the password the server's refusal is the reason, and the exit status says so.
    env.remove("PGPASSWORD");
    env.insert("PGPASSFILE", "/nonexistent");
    const TRun refused = RunProgram(QString(BREVIO_BIN_DIR) + "/vpctl", args, 60000, env);
    EXPECT_EQ(refused.Code, 3) << refused.Err;
    EXPECT_NE(refused.Err.find("password"), std::string::npos) << refused.Err;
}
