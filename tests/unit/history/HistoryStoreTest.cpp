// The store against real SQLite files in a temporary folder: what goes in comes
// out once and in time order, the daily summaries match a plain recomputation,
// and every way a file can go wrong leaves a usable store and the data kept.
#include "uHistoryStore.h"

#include "HistoryTestSupport.h"
#include "TestDoubles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace fs = std::filesystem;

namespace {

TEST(HistoryStore, RecordsComeBackOnceInTimeOrderWithNoDataKept) {
    TTempFolder dir;
    auto store = THistoryStore::OpenWriter(dir.File("history.sqlite"));
    ASSERT_TRUE(store);
    std::mt19937 rng(7);
    std::vector<THistoryRecord> batch;
    for (int i = 0; i < 50; ++i)
        batch.push_back(RandomRecord(rng, kT0 + 300 * i));
    batch[3].Values[static_cast<size_t>(THistoryField::TempOut)] = kHistoryNoData;
    // Out of order, as after the console's clock was set back.
    std::shuffle(batch.begin(), batch.end(), rng);
    int inserted = 0;
    ASSERT_EQ(store->Insert(batch, &inserted), THistoryStatus::Ok);
    EXPECT_EQ(inserted, 50);
    // The same records again, and some new: only the new go in.
    std::vector<THistoryRecord> again(batch.begin(), batch.begin() + 20);
    again.push_back(RandomRecord(rng, kT0 + 300 * 50));
    ASSERT_EQ(store->Insert(again, &inserted), THistoryStatus::Ok);
    EXPECT_EQ(inserted, 1);

    const auto back = store->Records(kT0, kT0 + 300 * 51);
    ASSERT_EQ(back.size(), 51u);
    std::sort(batch.begin(), batch.end(), [](auto& a, auto& b) { return a.Time < b.Time; });
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(back[i].Time, batch[i].Time);
        EXPECT_EQ(back[i].Interval, batch[i].Interval);
        for (int f = 0; f < kHistoryFieldCount; ++f) {
            const double want = batch[i].Values[static_cast<size_t>(f)];
            const double got = back[i].Values[static_cast<size_t>(f)];
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(got)) << HistoryFieldInfo(static_cast<THistoryField>(f)).Column;
            else
                EXPECT_DOUBLE_EQ(got, want) << HistoryFieldInfo(static_cast<THistoryField>(f)).Column;
        }
    }
    EXPECT_EQ(store->NewestTime(), kT0 + 300 * 50);
}

TEST(HistoryStore, ArchiveSamplesConvertBothWaysWithoutLoss) {
    std::mt19937 rng(11);
    for (int i = 0; i < 20; ++i) {
        const THistoryRecord r = RandomRecord(rng, kT0 + 300 * i);
        const TArchiveSample s = ArchiveSampleOf(r.Time, r.Interval, r.Values);
        const THistoryValues v = HistoryValuesOf(s);
        for (int f = 0; f < kHistoryFieldCount; ++f) {
            const double want = r.Values[static_cast<size_t>(f)];
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(v[static_cast<size_t>(f)]))
                    << HistoryFieldInfo(static_cast<THistoryField>(f)).Column;
            else
                EXPECT_NEAR(v[static_cast<size_t>(f)], want, 1e-6);
        }
        EXPECT_EQ(UnixSecondsOf(s.Utc), r.Time);
    }
}

// The daily summaries, however the records arrived, equal what a plain pass
// over the archive table gives, including over a change to daylight-saving time.
TEST(HistoryStore, DailySummariesEqualAPlainRecomputationAcrossDst) {
    TEnvScope zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    TTempFolder dir;
    auto store = THistoryStore::OpenWriter(dir.File("history.sqlite"));
    ASSERT_TRUE(store);
    std::mt19937 rng(3);
    // 2026-03-06 .. 2026-03-10 local, the change to summer time on the 8th; every
    // record 5 minutes apart with random gaps, sent in random batches.
    const int64_t start = 1772773200; // 2026-03-06 05:00 UTC = 00:00 EST
    std::vector<THistoryRecord> all;
    for (int64_t t = start; t < start + 5 * 86400; t += 300)
        if (rng() % 10 != 0)
            all.push_back(RandomRecord(rng, t));
    std::shuffle(all.begin(), all.end(), rng);
    for (size_t at = 0; at < all.size();) {
        const size_t n = std::min<size_t>(all.size() - at, 1 + rng() % 400);
        ASSERT_EQ(store->Insert(std::vector<THistoryRecord>(all.begin() + at, all.begin() + at + n)),
                  THistoryStatus::Ok);
        at += n;
    }

    // The model: local day by the local date of the second before the stamp.
    struct TModel {
        double Min = 1e300, Max = -1e300, Sum = 0;
        int64_t MinTime = 0, MaxTime = 0, Count = 0;
    };
    std::map<std::pair<int64_t, int>, TModel> model;
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.Time < b.Time; });
    for (const THistoryRecord& r : all) {
        time_t before = static_cast<time_t>(r.Time - 1);
        struct tm lt {};
        localtime_r(&before, &lt);
        const int64_t day = THistoryStore::DayNumber(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
        for (int f = 0; f < kHistoryFieldCount; ++f) {
            const double v = r.Values[static_cast<size_t>(f)];
            if (!HistoryFieldInfo(static_cast<THistoryField>(f)).Daily || std::isnan(v))
                continue;
            TModel& m = model[{day, f}];
            if (v < m.Min)
                m.Min = v, m.MinTime = r.Time;
            if (v > m.Max)
                m.Max = v, m.MaxTime = r.Time;
            m.Sum += v;
            ++m.Count;
        }
    }
    const int64_t firstDay = THistoryStore::DayNumber(2026, 3, 5);
    const auto days = store->DailySummaries(firstDay, firstDay + 7);
    ASSERT_EQ(days.size(), model.size());
    for (const THistoryDay& d : days) {
        const TModel& m = model.at({d.Day, static_cast<int>(d.Field)});
        SCOPED_TRACE(std::string(HistoryFieldInfo(d.Field).Column) + " day " + std::to_string(d.Day));
        EXPECT_DOUBLE_EQ(d.Min, m.Min);
        EXPECT_DOUBLE_EQ(d.Max, m.Max);
        EXPECT_EQ(d.MinTime, m.MinTime);
        EXPECT_EQ(d.MaxTime, m.MaxTime);
        EXPECT_NEAR(d.Sum, m.Sum, 1e-6);
        EXPECT_EQ(d.Count, m.Count);
    }
    // The 8th has 23 hours: at most 276 records.
    const int64_t dstDay = THistoryStore::DayNumber(2026, 3, 8);
    for (const THistoryDay& d : days)
        if (d.Day == dstDay && d.Field == THistoryField::TempOut) {
            EXPECT_LE(d.Count, 276);
        }

    // Asked for two fields, the same rows of those two only.
    const auto two =
        store->DailySummaries(firstDay, firstDay + 7, {THistoryField::Rain, THistoryField::TempOut});
    std::vector<THistoryDay> expected;
    for (const THistoryDay& d : days)
        if (d.Field == THistoryField::Rain || d.Field == THistoryField::TempOut)
            expected.push_back(d);
    ASSERT_EQ(two.size(), expected.size());
    ASSERT_FALSE(two.empty());
    for (size_t i = 0; i < two.size(); ++i) {
        EXPECT_EQ(two[i].Day, expected[i].Day);
        EXPECT_EQ(two[i].Field, expected[i].Field);
        EXPECT_EQ(two[i].Sum, expected[i].Sum);
    }

    // A rebuild from the archive table gives the same rows.
    ASSERT_EQ(store->RebuildDailySummaries(), THistoryStatus::Ok);
    const auto rebuilt = store->DailySummaries(firstDay, firstDay + 7);
    ASSERT_EQ(rebuilt.size(), days.size());
    for (size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(rebuilt[i].Day, days[i].Day);
        EXPECT_EQ(rebuilt[i].Field, days[i].Field);
        EXPECT_NEAR(rebuilt[i].Sum, days[i].Sum, 1e-6);
        EXPECT_EQ(rebuilt[i].MaxTime, days[i].MaxTime);
    }
}

TEST(HistoryStore, AggregatesPerHourAndPerDayMatchTheRecords) {
    TTempFolder dir;
    auto store = THistoryStore::OpenWriter(dir.File("history.sqlite"));
    ASSERT_TRUE(store);
    std::mt19937 rng(5);
    std::vector<THistoryRecord> all;
    for (int64_t t = kT0 + 300; t <= kT0 + 3 * 86400; t += 300)
        all.push_back(RandomRecord(rng, t));
    ASSERT_EQ(store->Insert(all), THistoryStatus::Ok);
    const std::vector<THistoryField> fields{THistoryField::TempOut, THistoryField::Barometer};

    for (int64_t step : {int64_t{3600}, int64_t{86400}}) {
        SCOPED_TRACE(step);
        const auto points = store->Aggregate(kT0, kT0 + 3 * 86400 + 1, step, fields);
        ASSERT_FALSE(points.empty());
        for (const THistoryPoint& p : points) {
            // A day step covers the local day the summary belongs to (UTC here).
            const int64_t lo = step == 86400 ? p.Start + 1 : p.Start;
            const int64_t hi = step == 86400 ? p.Start + 86401 : p.Start + step;
            for (size_t i = 0; i < fields.size(); ++i) {
                double mn = 1e300, mx = -1e300, sum = 0;
                int64_t n = 0;
                for (const auto& r : all) {
                    const double v = r.Values[static_cast<size_t>(fields[i])];
                    if (r.Time < lo || r.Time >= hi || std::isnan(v))
                        continue;
                    mn = std::min(mn, v), mx = std::max(mx, v), sum += v, ++n;
                }
                EXPECT_EQ(p.Stats[i].Count, n);
                if (n == 0)
                    continue;
                EXPECT_DOUBLE_EQ(p.Stats[i].Min, mn);
                EXPECT_DOUBLE_EQ(p.Stats[i].Max, mx);
                EXPECT_NEAR(p.Stats[i].Mean, sum / static_cast<double>(n), 1e-9);
            }
        }
    }
}

} // namespace
