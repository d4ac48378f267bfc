// The history store's speed and size, on a real file in a temporary folder,
// through the paths brevio and vpctl use:
//  - a full console ring (2560 five-minute records) stored with its daily
//    summaries through the shell's keeper, as at the first connect (target
//    under 30 ms);
//  - a store of ten years of five-minute records (about 1.05 million,
//    generated here): opening it as brevio does at start (under 100 ms), the
//    whole file's check (run beside the writer, so not part of the open), the
//    Trends window's one-year query (under 50 ms; its other spans for comparison), a monthly climate summary
//    (under 20 ms), and the file's size per year (under 25 MB).
// Prints what it measured; nothing is asserted.
#include "uClimateSummary.h"
#include "uHistoryKeeper.h"
#include "uHistoryStore.h"
#include "uVirtualClock.h"

#include "BenchHistorySample.h"
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using TClockType = std::chrono::steady_clock;

double Ms(TClockType::time_point since) {
    return std::chrono::duration<double, std::milli>(TClockType::now() - since).count();
}

} // namespace

int main() {
    TVirtualClock clock(46371.0); // 2026-12-15, for the zone rules only
    clock.Install();
    const fs::path dir = fs::temp_directory_path() / ("brevio_bench_history_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(1);
    const int64_t end = 1797292800; // 2026-12-15 00:00 UTC

    {
        // A full ring into an empty store, five runs, as at the first connect.
        double best = 1e9;
        for (int run = 0; run < 5; ++run) {
            const fs::path file = dir / ("ring" + std::to_string(run) + ".sqlite");
            THistoryKeeper keeper(file.string());
            std::vector<TArchiveSample> ring;
            for (int i = 0; i < 2560; ++i)
                ring.push_back(Sample(end - 300 * (2560 - i), rng));
            std::vector<TArchiveSample> added;
            const auto t0 = TClockType::now();
            keeper.Store(ring, &added);
            best = std::min(best, Ms(t0));
            if (added.size() != 2560)
                std::printf("ring: only %zu of 2560 stored\n", added.size());
        }
        std::printf("insert full ring (2560 records + daily summaries): %.1f ms (best of 5; target < 30)\n",
                    best);
    }

    const fs::path big = dir / "history.sqlite";
    const int64_t years = 10;
    const int64_t start = end - years * 365 * 86400;
    {
        const auto t0 = TClockType::now();
        auto store = THistoryStore::OpenWriter(big.string());
        std::vector<THistoryRecord> batch;
        int64_t count = 0;
        for (int64_t t = start + 300; t <= end; t += 300) {
            const TArchiveSample s = Sample(t, rng);
            batch.push_back({t, 5, HistoryValuesOf(s)});
            if (batch.size() == 288 * 30) {
                store->Insert(batch);
                count += static_cast<int64_t>(batch.size());
                batch.clear();
            }
        }
        store->Insert(batch);
        count += static_cast<int64_t>(batch.size());
        std::printf("generated %lld records (%lld years of 5-minute records) in %.1f s\n",
                    static_cast<long long>(count), static_cast<long long>(years), Ms(t0) / 1000.0);
    }
    // Checkpointed and closed: the file's own size.
    const double mb = static_cast<double>(fs::file_size(big)) / 1e6;
    std::printf("file size: %.1f MB, %.2f MB per year (target < 25)\n", mb, mb / static_cast<double>(years));

    double open = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = TClockType::now();
        THistoryKeeper keeper(big.string());
        const auto newest = keeper.NewestUtc();
        open = std::min(open, Ms(t0));
        if (!newest)
            std::printf("open: store empty?\n");
    }
    std::printf("open the store at start: %.1f ms (best of 5; target < 100)\n", open);
    {
        // SQLite's check of the whole file, which brevio runs beside the writer
        // (cut short after THistoryStore::kOpenCheckSeconds) and vpctl's import before it writes.
        const auto t0 = TClockType::now();
        THistoryStatus status = THistoryStatus::Failed;
        auto checked = THistoryStore::OpenWriter(big.string(), &status, nullptr, 600);
        std::printf("open with the whole file checked: %.1f ms (%s; brevio's bound %.0f s)\n", Ms(t0),
                    status == THistoryStatus::Ok ? "sound" : "not sound", THistoryStore::kOpenCheckSeconds);
    }

    {
        // The same ten years as the first schema kept them (rain in 0.0001 in, whole
        // degrees), taken forward at the open as brevio does after an update.
        const fs::path old = dir / "first-schema.sqlite";
        fs::copy_file(big, old);
        sqlite3* db = nullptr;
        sqlite3_open(old.string().c_str(), &db);
        sqlite3_exec(db,
                     "UPDATE archive SET rain = CAST(round(rain / 2.54) AS INTEGER),"
                     " rain_rate_high = CAST(round(rain_rate_high / 2.54) AS INTEGER),"
                     " wind_dir = CAST(round(wind_dir / 10.0) AS INTEGER),"
                     " wind_dir_high = CAST(round(wind_dir_high / 10.0) AS INTEGER);"
                     "PRAGMA application_id = 0; PRAGMA user_version = 1",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        const auto t0 = TClockType::now();
        THistoryStatus status = THistoryStatus::Failed;
        auto migrated = THistoryStore::OpenWriter(old.string(), &status, nullptr, 0);
        const double ms = Ms(t0);
        std::printf("first schema to the second, ten years: %.1f s (%s, %lld records)\n", ms / 1000.0,
                    status == THistoryStatus::Ok ? "done" : "failed",
                    static_cast<long long>(migrated ? migrated->RecordCount() : 0));
    }

    auto reader = THistoryStore::OpenReader(big.string());
    const std::vector<THistoryField> trend{THistoryField::TempOut,   THistoryField::Barometer,
                                           THistoryField::WindSpeed, THistoryField::WindSpeedHigh,
                                           THistoryField::Rain,      THistoryField::Solar};
    // What the Trends window reads: a year a point a day (the target), 30 days an
    // hour a point, 7 days half-hourly; and a year hourly, for comparison.
    struct TQuery {
        const char* Name;
        int64_t Days;
        int64_t Step;
        const char* Target;
    };
    for (const TQuery& q : {TQuery{"1-year trend query, per day", 365, 86400, " (target < 50)"},
                            TQuery{"30-day trend query, per hour", 30, 3600, ""},
                            TQuery{"7-day trend query, per half hour", 7, 1800, ""},
                            TQuery{"1-year query per hour (not used by the window)", 365, 3600, ""}}) {
        double best = 1e9;
        size_t points = 0;
        for (int run = 0; run < 5; ++run) {
            const auto t0 = TClockType::now();
            points = reader->Aggregate(end - q.Days * 86400, end + 1, q.Step, trend).size();
            best = std::min(best, Ms(t0));
        }
        std::printf("%s (%zu points, 6 values): %.1f ms (best of 5)%s\n", q.Name, points, best, q.Target);
    }
    {
        // The floor under the one-year query: the same daily rows read straight from SQLite
        // (a fresh statement each time, as the store prepares one), every column taken.
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(big.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            const char* sql =
                "SELECT day, field, min, min_time, max, max_time, sum, count, wind_x, wind_y"
                " FROM daily WHERE day >= ? AND day <= ? AND field IN (?,?,?,?,?,?) ORDER BY day";
            const int64_t firstDay = THistoryStore::LocalDayOf(end - 365 * 86400 + 1);
            const int64_t lastDay = THistoryStore::LocalDayOf(end + 1);
            double best = 1e9, sink = 0;
            int rows = 0;
            for (int run = 0; run < 5; ++run) {
                const auto t0 = TClockType::now();
                sqlite3_stmt* q = nullptr;
                rows = 0;
                if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
                    sqlite3_bind_int64(q, 1, firstDay);
                    sqlite3_bind_int64(q, 2, lastDay);
                    for (size_t i = 0; i < trend.size(); ++i)
                        sqlite3_bind_text(q, static_cast<int>(i) + 3, HistoryFieldInfo(trend[i]).Column, -1,
                                          SQLITE_STATIC);
                    while (sqlite3_step(q) == SQLITE_ROW) {
                        for (int c = 0; c < 10; ++c)
                            sink += c == 1 ? static_cast<double>(sqlite3_column_bytes(q, c))
                                           : sqlite3_column_double(q, c);
                        ++rows;
                    }
                }
                sqlite3_finalize(q);
                best = std::min(best, Ms(t0));
            }
            std::printf(
                "the same year's daily rows read straight from SQLite (%d rows): %.1f ms (best of 5)%s\n",
                rows, best, sink == 0 ? " (no values?)" : "");
        }
        sqlite3_close(db);
    }
    {
        double best = 1e9;
        for (int run = 0; run < 5; ++run) {
            const auto t0 = TClockType::now();
            const std::string text = ClimateSummaryMonth(*reader, 2026, 11, TClimateUnits{});
            best = std::min(best, Ms(t0));
            if (text.empty())
                std::printf("summary empty?\n");
        }
        std::printf("monthly climate summary: %.1f ms (best of 5; target < 20)\n", best);
        const auto t0 = TClockType::now();
        ClimateSummaryYear(*reader, 2025, TClimateUnits{});
        std::printf("yearly climate summary: %.1f ms\n", Ms(t0));
    }
    reader.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
