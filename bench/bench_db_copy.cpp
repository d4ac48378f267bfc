// The copy to a shared PostgreSQL server, measured on the production paths against a
// throw-away local cluster (made by initdb in a temporary folder, started on a free
// loopback port, ended by its process id):
//   - ten years of 5-minute records (about 1.05 million) copied as vpctl's export
//     copies them: the time and records per second (aim: under a minute);
//   - brevio's own copy (TDbDelivery) of one new record at a time, as each archive
//     interval brings one: this process's CPU per record (aim: under 1 ms), the
//     worker thread's share included.
// Usage: bench_db_copy [years] (default 10).
#include "PostgresServer.h"
#include "uDbDelivery.h"
#include "uDbRows.h"
#include "uHistoryStore.h"
#include "uPgSink.h"
#include "uQtPlatformTimer.h"
#include "uSettings.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds of this process's main thread alone (the rest is the sink's worker).
double MainThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t kStart = 1483228800; // 2017-01-01 00:00 UTC

THistoryRecord Record(int64_t n) {
    THistoryRecord r;
    r.Time = kStart + 300 * n;
    r.Interval = 5;
    r.Values.fill(kHistoryNoData);
    const double day = static_cast<double>(n % 288) / 288.0;
    r.Values[static_cast<int>(THistoryField::TempOut)] =
        std::round((50 + 15 * std::sin(6.283 * day)) * 10) / 10;
    r.Values[static_cast<int>(THistoryField::TempIn)] = 70.1;
    r.Values[static_cast<int>(THistoryField::HumOut)] = 60 + static_cast<double>(n % 30);
    r.Values[static_cast<int>(THistoryField::Barometer)] = 29.9 + static_cast<double>(n % 100) / 1000.0;
    r.Values[static_cast<int>(THistoryField::WindSpeed)] = static_cast<double>(n % 20);
    r.Values[static_cast<int>(THistoryField::WindDir)] = static_cast<double>(n % 16) * 22.5;
    r.Values[static_cast<int>(THistoryField::Rain)] = n % 97 == 0 ? 0.01 : 0.0;
    r.Values[static_cast<int>(THistoryField::Solar)] = day > 0.25 && day < 0.75 ? 400 : 0;
    return r;
}

// Runs the event loop until pred holds, sleeping between events (the delivery's poll
// timer wakes it), so the wait itself costs no CPU to speak of.
bool Until(const std::function<bool()>& pred, int timeoutMs) {
    const double end = WallSeconds() + timeoutMs / 1000.0;
    while (!pred()) {
        if (WallSeconds() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

TDbEvent Await(IDbSink& sink) {
    for (;;) {
        std::vector<TDbEvent> events = sink.Poll();
        if (!events.empty())
            return events.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TQtPlatformTimer::InstallFactory();
    const int years = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!TPostgresServer::Available()) {
        std::printf("bench_db_copy: PostgreSQL's server is not installed (scripts/setup installs it)\n");
        return 1;
    }
    TPostgresServer server;
    if (!server.Prepare() || !server.Start()) {
        std::printf("bench_db_copy: the local cluster did not start\n%s\n", server.Output.c_str());
        return 1;
    }
    QTemporaryDir dir;
    std::string error;
    auto store = THistoryStore::OpenWriter((dir.path() + "/history.sqlite").toStdString(), nullptr, &error);
    if (!store) {
        std::printf("bench_db_copy: %s\n", error.c_str());
        return 1;
    }
    const int64_t total = static_cast<int64_t>(years) * 365 * 288;
    double t0 = WallSeconds();
    std::vector<THistoryRecord> batch;
    for (int64_t n = 0; n < total; ++n) {
        batch.push_back(Record(n));
        if (batch.size() == 20000 || n + 1 == total) {
            store->Insert(batch);
            batch.clear();
        }
    }
    std::printf("store: %lld records of %d years made in %.1f s\n", static_cast<long long>(total), years,
                WallSeconds() - t0);

    // The whole store, as vpctl history export copies it.
    TDbOptions o;
    o.Url = server.Url();
    o.Password = TPostgresServer::kPassword;
    o.Station = "bench";
    o.Schema = DbSchemaSql();
    o.NewestSql = "SELECT NULL::bigint WHERE $1::text IS NOT NULL";
    {
        TPgSink sink;
        sink.Open(o);
        if (Await(sink).Kind != TDbEventKind::Connected) {
            std::printf("bench_db_copy: cannot connect\n");
            return 1;
        }
        t0 = WallSeconds();
        const double c0 = CpuSeconds();
        int64_t after = INT64_MIN / 2, copied = 0;
        for (;;) {
            int64_t first = 0;
            TDbBatch b = DbArchiveBatch(*store, o.Station, after, &first);
            if (b.RowCount == 0)
                break;
            const int64_t through = b.Through;
            copied += static_cast<int64_t>(b.RowCount);
            b.With.push_back(DbDailyBatch(*store, o.Station, first, through));
            sink.Submit(std::move(b));
            if (Await(sink).Kind != TDbEventKind::Copied)
                return 1;
            after = through;
        }
        const double wall = WallSeconds() - t0;
        std::printf("export: %lld records in %.1f s, %.0f records/s; brevio's side %.1f s of CPU\n",
                    static_cast<long long>(copied), wall, static_cast<double>(copied) / wall,
                    CpuSeconds() - c0);
        std::printf("server holds %s rows for the station\n",
                    server.Query("SELECT count(*) FROM brevio_archive WHERE station = 'bench'").c_str());
    }

    // The steady cost: brevio's copy of each new record as it comes.
    TSettings settings((dir.path() + "/Tolvane.ini").toStdString());
    settings.DbEnabled = true;
    settings.DbUrl = server.Url();
    settings.DbPassword = TPostgresServer::kPassword;
    settings.DbStation = "bench";
    TDbDelivery delivery(settings, [] { return std::make_unique<TPgSink>(); });
    delivery.SetHistory(store.get());
    delivery.Start();
    if (!Until([&] { return delivery.CaughtUp(); }, 60000)) {
        std::printf("bench_db_copy: the delivery did not catch up\n");
        return 1;
    }
    constexpr int kSteady = 100;
    const double c0 = CpuSeconds();
    const double m0 = MainThreadCpuSeconds();
    double storeCpu = 0;
    for (int k = 0; k < kSteady; ++k) {
        const double s0 = CpuSeconds();
        store->Insert({Record(total + k)});
        storeCpu += CpuSeconds() - s0; // the local store's own write, which brevio makes anyway
        delivery.ArchiveRecord();
        const int64_t want = kStart + 300 * (total + k);
        if (!Until([&] { return delivery.Cursor() == want && delivery.CaughtUp(); }, 10000)) {
            std::printf("bench_db_copy: record %d was not copied\n", k);
            return 1;
        }
    }
    const double perRecord = (CpuSeconds() - c0 - storeCpu) / kSteady;
    const double mainPerRecord = (MainThreadCpuSeconds() - m0 - storeCpu) / kSteady;
    std::printf(
        "steady copy: %.3f ms of CPU per archive record, %.3f ms of it on the main thread (%d records, "
        "the store's own write of %.3f ms apart)\n",
        perRecord * 1000, mainPerRecord * 1000, kSteady, storeCpu * 1000 / kSteady);
    delivery.Stop();
    return 0;
}
