// The records behind /api/history: the history store's records and steps under the
// page's names (gusts and rain rates at their highest, rain summed, dew point from
// temperature and humidity), and the shell's last 24 hours while there is no store.
#include "VirtualTime.h"

#include "uHistoryStore.h"
#include "uTrendHistory.h"
#include "uWebHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

class WebHistoryTest : public VirtualTimeTest {
protected:
    WebHistoryTest() : store(THistoryStore::OpenWriter(":memory:")) {}

    // Six 5-minute records from 12:00 UTC: temperature 60..65 °F at 50 %, wind gusts
    // 10, 30, 20, 5, 5, 5 mph, 0.01 in of rain in each of the first three.
    void Fill() {
        const double gusts[] = {10, 30, 20, 5, 5, 5};
        std::vector<THistoryRecord> records;
        for (int i = 0; i < 6; ++i) {
            THistoryRecord r;
            r.Time = kStart + 300 * (i + 1);
            r.Interval = 5;
            r.Values.fill(kHistoryNoData);
            r.Values[static_cast<size_t>(THistoryField::TempOut)] = 60 + i;
            r.Values[static_cast<size_t>(THistoryField::HumOut)] = 50;
            r.Values[static_cast<size_t>(THistoryField::WindSpeedHigh)] = gusts[i];
            r.Values[static_cast<size_t>(THistoryField::Rain)] = i < 3 ? 0.01 : 0;
            records.push_back(r);
        }
        ASSERT_EQ(store->Insert(records), THistoryStatus::Ok) << store->LastError();
    }

    static constexpr int64_t kStart = 1781524800; // 2026-06-15 12:00:00 UTC
    std::unique_ptr<THistoryStore> store;
    TTrendHistory trends;
};

TEST_F(WebHistoryTest, StepsOfTheStoreUnderThePagesNames) {
    Fill();
    TTrendHistorySource fallback(trends);
    TStoreHistorySource source([this] { return store.get(); }, fallback);
    THistoryTable t;
    std::string error;
    ASSERT_TRUE(source.Read(kStart * 1000, (kStart + 3600) * 1000,
                            {"temp_out", "dew_point", "wind_gust", "rain"}, 900, 0, t, error))
        << error;
    // Records at 12:05 .. 12:30: steps 12:00 (12:05, 12:10), 12:15 (12:15 .. 12:25), 12:30.
    ASSERT_EQ(t.TimesMs.size(), 3u);
    EXPECT_EQ(t.TimesMs[0], kStart * 1000);
    EXPECT_EQ(t.Fields[1].Name, "dew_point");
    EXPECT_EQ(t.Fields[3].Unit, "in");
    EXPECT_NEAR(t.Columns[0][0], 60.5, 1e-9); // mean
    EXPECT_NEAR(t.Columns[0][1], 63, 1e-9);
    EXPECT_NEAR(t.Columns[1][0], 41.7, 0.3); // about 41.7 °F at 60.5 °F and 50 %
    EXPECT_EQ(t.Columns[2][0], 30);          // the highest gust
    EXPECT_EQ(t.Columns[2][1], 20);
    EXPECT_NEAR(t.Columns[3][0], 0.02, 1e-9); // summed
    EXPECT_NEAR(t.Columns[3][1], 0.01, 1e-9);
    EXPECT_NEAR(t.Columns[3][2], 0, 1e-9);

    // Without a step: the records themselves.
    ASSERT_TRUE(source.Read(kStart * 1000, (kStart + 3600) * 1000, {"temp_out"}, 0, 0, t, error));
    ASSERT_EQ(t.TimesMs.size(), 6u);
    EXPECT_EQ(t.TimesMs[5], (kStart + 1800) * 1000);
    EXPECT_EQ(t.Columns[0][5], 65);

    EXPECT_FALSE(
        source.Read(kStart * 1000, (kStart + 3600) * 1000, {"temp_out", "password"}, 0, 0, t, error));
    EXPECT_EQ(error, "unknown field \"password\"");
}

TEST_F(WebHistoryTest, WithoutAStoreTheShellsLast24HoursStandIn) {
    TTrendHistorySource fallback(trends);
    TStoreHistorySource source([] { return nullptr; }, fallback);
    THistoryTable t;
    std::string error;
    ASSERT_TRUE(source.Read(kStart * 1000, (kStart + 3600) * 1000, {"temp_out"}, 0, 0, t, error)) << error;
    EXPECT_TRUE(t.TimesMs.empty()) << "nothing held yet";
    // The stand-in answers for every field the store has, so a client need not know
    // whether the store is on.
    for (const TWebHistoryField& f : TStoreHistorySource([this] { return store.get(); }, fallback).Fields()) {
        SCOPED_TRACE(f.Name);
        EXPECT_TRUE(source.Read(kStart * 1000, (kStart + 3600) * 1000, {f.Name}, 0, 0, t, error)) << error;
    }
}

TEST_F(WebHistoryTest, RecordsStopAtTheLimitAndSayWhereTheRestBegins) {
    Fill();
    TTrendHistorySource fallback(trends);
    TStoreHistorySource source([this] { return store.get(); }, fallback);
    THistoryTable t;
    std::string error;
    ASSERT_TRUE(source.Read(kStart * 1000, (kStart + 3600) * 1000, {"temp_out"}, 0, 4, t, error)) << error;
    ASSERT_EQ(t.TimesMs.size(), 4u);
    EXPECT_TRUE(t.More);
    EXPECT_EQ(t.NextMs, (kStart + 1500) * 1000) << "the fifth record";
    // Asking again from there gives the rest and no more.
    ASSERT_TRUE(source.Read(t.NextMs, (kStart + 3600) * 1000, {"temp_out"}, 0, 4, t, error)) << error;
    ASSERT_EQ(t.TimesMs.size(), 2u);
    EXPECT_EQ(t.Columns[0][0], 64);
    EXPECT_FALSE(t.More);
    // Exactly the limit: nothing more.
    ASSERT_TRUE(source.Read(kStart * 1000, (kStart + 3600) * 1000, {"temp_out"}, 0, 6, t, error)) << error;
    EXPECT_EQ(t.TimesMs.size(), 6u);
    EXPECT_FALSE(t.More);
}

TEST_F(WebHistoryTest, StepsStartAtFromAndSayTheSpacingReturned) {
    Fill();
    TTrendHistorySource fallback(trends);
    TStoreHistorySource source([this] { return store.get(); }, fallback);
    THistoryTable t;
    std::string error;
    // From 12:07: steps of 15 minutes from there (12:07, 12:22), not from 12:00.
    ASSERT_TRUE(source.Read((kStart + 420) * 1000, (kStart + 3600) * 1000, {"temp_out"}, 900, 0, t, error));
    ASSERT_EQ(t.TimesMs.size(), 2u);
    EXPECT_EQ(t.TimesMs[0], (kStart + 420) * 1000);
    EXPECT_EQ(t.TimesMs[1], (kStart + 1320) * 1000);
    EXPECT_NEAR(t.Columns[0][0], 62, 1e-9); // 12:10, 12:15, 12:20
    EXPECT_EQ(t.StepSeconds, 900);
    // A step of a day and a half is whole days: one day, and said so.
    ASSERT_TRUE(
        source.Read((kStart - 86400) * 1000, (kStart + 3 * 86400) * 1000, {"temp_out"}, 129600, 0, t, error));
    EXPECT_EQ(t.StepSeconds, 86400);
    for (int64_t start : t.TimesMs)
        EXPECT_GE(start, (kStart - 86400) * 1000) << "no step starts before from";
}

// Records on both sides of 1970, and some years before it: every step starts at or
// before its records and holds exactly those of [start, start + step), whether the
// steps count from the request's from (the page's path) or from the epoch (the
// Trends window's); a whole-day step holds the records of its local day.
TEST_F(WebHistoryTest, StepsBeforeAndAcross1970HoldTheirOwnRecords) {
    std::vector<int64_t> times;
    for (int64_t t = -14400 + 1200; t <= 14400; t += 1200) // 1969-12-31 20:20 .. 1970-01-01 04:00
        times.push_back(t);
    for (int k = 1; k <= 6; ++k) // 1965
        times.push_back(-157766400 + 700 * k);
    std::vector<THistoryRecord> records;
    for (int64_t t : times) {
        THistoryRecord r;
        r.Time = t;
        r.Interval = 20;
        r.Values.fill(kHistoryNoData);
        r.Values[static_cast<size_t>(THistoryField::Rain)] = 0.01; // so a step's sum counts its records
        records.push_back(r);
    }
    ASSERT_EQ(store->Insert(records), THistoryStatus::Ok) << store->LastError();
    auto countIn = [&](int64_t from, int64_t to, int64_t lo, int64_t hi) {
        return std::count_if(times.begin(), times.end(),
                             [&](int64_t t) { return t >= std::max(from, lo) && t < std::min(to, hi); });
    };
    TTrendHistorySource fallback(trends);
    TStoreHistorySource source([this] { return store.get(); }, fallback);
    const struct {
        int64_t From, To, Step;
        bool Web; // through the page's source (steps from from), else the store's epoch-aligned steps
    } cases[] = {
        {-20000, 20000, 3600, true},         {-20000, 20000, 3600, false},
        {-14400 + 1, 14401, 900, false},     {-157766400, 20000, 1000, false},
        {-157766400 - 7, 20000, 1000, true}, {-3 * 86400, 2 * 86400, 86400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.From << " step " << c.Step << (c.Web ? " web" : ""));
        std::vector<std::pair<int64_t, int64_t>> steps; // start, records counted in it
        if (c.Web) {
            THistoryTable t;
            std::string error;
            ASSERT_TRUE(source.Read(c.From * 1000, c.To * 1000, {"rain"}, c.Step, 0, t, error)) << error;
            for (size_t i = 0; i < t.TimesMs.size(); ++i)
                steps.emplace_back(t.TimesMs[i] / 1000, std::llround(t.Columns[0][i] / 0.01));
        } else {
            for (const THistoryPoint& p : store->Aggregate(c.From, c.To, c.Step, {THistoryField::Rain})) {
                EXPECT_EQ(((p.Start % c.Step) + c.Step) % c.Step, 0) << p.Start << " is not on the step";
                steps.emplace_back(p.Start, p.Stats[0].Count);
            }
        }
        int64_t total = 0;
        for (const auto& [start, count] : steps) {
            // A day's records end at its midnight: (start, start + day].
            const int64_t lo = c.Step >= 86400 ? start + 1 : start;
            EXPECT_EQ(count, countIn(c.From, c.To, lo, lo + c.Step)) << "step " << start;
            total += count;
        }
        EXPECT_EQ(total, countIn(c.From, c.To, INT64_MIN, INT64_MAX)) << "every record in one step";
    }
}

} // namespace
