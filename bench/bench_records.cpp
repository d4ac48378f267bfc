// The history's own pages on a store of ten years of five-minute records
// (about 1.05 million, generated here), through the answers the web page gets:
//  - a period's highs and lows (/api/summary) for every period, as the first
//    question after opening the store (which reads the period's daily summaries)
//    and asked again (target under 10 ms);
//  - the records, all time and per calendar month (/api/records, under 50 ms);
//  - a past day's charts: its archive records (/api/history of one day, under
//    20 ms);
//  - a year's wind rose from the archive records (/api/windrose, under 100 ms);
//  - a year's daily highs, lows and rain (/api/days) and a month's climate
//    summary page (/api/climate), for comparison;
//  - taking the ten years' file of the schema before the per-day extremes
//    forward (the extremes of every day from the archive records).
// Prints what it measured; nothing is asserted.
#include "uDataFolder.h"
#include "uHistoryKeeper.h"
#include "uHistoryStore.h"
#include "uTrendHistory.h"
#include "uVirtualClock.h"
#include "uWebHistory.h"
#include "uWebSummary.h"

#include "BenchHistorySample.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using TClockType = std::chrono::steady_clock;

double Ms(TClockType::time_point since) {
    return std::chrono::duration<double, std::milli>(TClockType::now() - since).count();
}

// The best of runs and the first run, in milliseconds.
struct TTimes {
    double First = 0, Best = 1e9;
};
TTimes Time(int runs, const std::function<void()>& body) {
    TTimes t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = TClockType::now();
        body();
        const double ms = Ms(t0);
        if (i == 0)
            t.First = ms;
        t.Best = std::min(t.Best, ms);
    }
    return t;
}

} // namespace

int main() {
    TVirtualClock clock(46371.5); // 2026-12-15 12:00 UTC, "now" of the pages
    clock.Install();
    const fs::path dir = fs::temp_directory_path() / ("brevio_bench_records_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TDataFolder::SetDataFolder(dir.string());
    std::mt19937 rng(1);
    const int64_t end = 1797292800; // 2026-12-15 00:00 UTC
    const int64_t now = end + 43200;
    const int64_t years = 10;
    const fs::path big = dir / "history.sqlite";
    {
        const auto t0 = TClockType::now();
        auto store = THistoryStore::OpenWriter(big.string());
        std::vector<THistoryRecord> batch;
        int64_t count = 0;
        for (int64_t t = end - years * 365 * 86400 + 300; t <= now; t += 300) {
            batch.push_back({t, 5, HistoryValuesOf(Sample(t, rng))});
            if (batch.size() == 288 * 30 || t + 300 > now) {
                store->Insert(batch);
                count += static_cast<int64_t>(batch.size());
                batch.clear();
            }
        }
        std::printf("generated %lld records (%lld years of 5-minute records) in %.1f s\n",
                    static_cast<long long>(count), static_cast<long long>(years), Ms(t0) / 1000.0);
    }

    {
        // The same file as an older Brevio left it, taken forward at the open.
        const fs::path old = dir / "schema2.sqlite";
        fs::copy_file(big, old);
        sqlite3* db = nullptr;
        sqlite3_open(old.string().c_str(), &db);
        sqlite3_exec(db,
                     "DROP TABLE day_extremes; DROP TABLE month_extremes; PRAGMA user_version = 2; VACUUM",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        const auto t0 = TClockType::now();
        THistoryStatus status = THistoryStatus::Ok;
        std::string error;
        auto store = THistoryStore::OpenWriter(old.string(), &status, &error, 0);
        const double ms = Ms(t0);
        std::printf("migration of the 10-year file to the per-day extremes: %.0f ms (%s, %lld records)\n", ms,
                    store && store->HasDayExtremes() ? "done" : error.c_str(),
                    static_cast<long long>(store ? store->RecordCount() : 0));
        store.reset();
        fs::remove(old);
    }

    // As brevio runs: the keeper holds the store, the page asks.
    THistoryKeeper keeper(big.string(), 0);
    auto ask = [&](const char* path, const char* query) {
        TWebAnswer a;
        WebSummaryAnswer(&keeper, QString::fromLatin1(path), QUrlQuery(QString::fromLatin1(query)), now, a);
        if (a.Status != 200)
            std::printf("%s?%s: status %d: %s\n", path, query, a.Status, a.Body.constData());
        return a.Body.size();
    };

    // The program's own first-use costs (the settings, Qt's JSON) once, on the
    // keeper that stays, so that the first questions below are the store's alone.
    ask("/api/summary", "period=today");
    for (const char* period : {"today", "yesterday", "week", "month", "year", "rainyear", "all"}) {
        const std::string query = std::string("period=") + period;
        // Cold: the first question of a freshly opened store, which reads the period's
        // per-day extremes; then as the page asks again. The file's check at the
        // open (reading the whole file beside the writer, up to 3 s) is left out
        // here and measured apart below.
        double cold = 0;
        {
            THistoryKeeper fresh(big.string(), 0);
            TWebAnswer a;
            const auto t0 = TClockType::now();
            WebSummaryAnswer(&fresh, "/api/summary", QUrlQuery(QString::fromStdString(query)), now, a);
            cold = Ms(t0);
        }
        qsizetype bytes = 0;
        const TTimes t = Time(20, [&] { bytes = ask("/api/summary", query.c_str()); });
        std::printf(
            "/api/summary?period=%-9s %6.2f ms (best of 20; first after opening %.2f; target < 10), %lld "
            "bytes\n",
            period, t.Best, cold, static_cast<long long>(bytes));
    }
    {
        THistoryKeeper fresh(big.string());
        TWebAnswer a;
        const auto t0 = TClockType::now();
        WebSummaryAnswer(&fresh, "/api/summary", QUrlQuery(QStringLiteral("period=all")), now, a);
        std::printf(
            "/api/summary?period=all first after opening, the file's check running beside it: %.2f ms\n",
            Ms(t0));
    }
    {
        const TTimes t = Time(20, [&] { ask("/api/summary", "from=2018-03-01&to=2024-09-30"); });
        std::printf("/api/summary of 6.5 years (from/to): %.2f ms (best of 20; target < 10)\n", t.Best);
    }
    {
        const TTimes t = Time(10, [&] { ask("/api/records", ""); });
        std::printf("/api/records: %.2f ms (best of 10; first %.2f; target < 50)\n", t.Best, t.First);
    }
    {
        // The page's charts of a past day: every field it draws, the records as kept.
        TTrendHistory trends;
        TTrendHistorySource fallback(trends);
        TStoreHistorySource source([&] { return keeper.Store(); }, fallback);
        const int64_t day = THistoryStore::LocalDayStart(THistoryStore::DayNumber(2023, 7, 14));
        size_t points = 0;
        const TTimes t = Time(20, [&] {
            THistoryTable table;
            std::string error;
            source.Read(day * 1000, (day + 86400) * 1000, {}, 0, 0, table, error);
            points = table.TimesMs.size();
        });
        std::printf(
            "a past day's charts (/api/history, %zu records, every field): %.2f ms (best of 20; target "
            "< 20)\n",
            points, t.Best);
    }
    {
        const TTimes t = Time(5, [&] { ask("/api/windrose", "from=2025-12-15&to=2026-12-14"); });
        std::printf("/api/windrose of a year: %.1f ms (best of 5; first %.1f; target < 100)\n", t.Best,
                    t.First);
    }
    {
        const TTimes t = Time(10, [&] { ask("/api/days", "from=2026-01-01&to=2026-12-31"); });
        std::printf("/api/days of a year: %.2f ms (best of 10)\n", t.Best);
        const TTimes c = Time(10, [&] { ask("/api/climate", "month=2026-11"); });
        std::printf("/api/climate?month=2026-11: %.2f ms (best of 10)\n", c.Best);
        const TTimes y = Time(5, [&] { ask("/api/climate", "year=2025"); });
        std::printf("/api/climate?year=2025: %.2f ms (best of 5)\n", y.Best);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
