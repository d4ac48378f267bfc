// Highs, lows, totals, day counts and records against a plain pass over the
// archive records: random records over the end of February, the change to
// summer time and a rain year that starts on the 1st of March; and a record
// broken during the running day, seen at once.
#include "uHistoryHighLow.h"
#include "uHistoryRecords.h"

#include "HistoryTestSupport.h"
#include "TestDoubles.h"
#include "VirtualTime.h"
#include "uWxUtilsUS.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <map>

namespace {

using F = THistoryField;
using Q = THighLowQuantity;

// A field the station did not report comes back as NaN, so callers test with std::isnan or rely on
// comparisons with NaN being false.
double V(const THistoryRecord& r, F f) {
    return r.Values[static_cast<size_t>(f)];
}

// A record carries the time its interval ends, so one second is taken off before the date is read.
// A record stamped 2026-03-02 00:00:00 local becomes 23:59:59 on the 1st and counts for March 1,
// the day it measured. The result depends on the time zone in force, so a test sets TZ before it
// calls this.
int64_t LocalDay(int64_t t) {
    time_t before = static_cast<time_t>(t - 1);
    struct tm lt {};
    localtime_r(&before, &lt);
    return THistoryStore::DayNumber(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
}

// The plain model: one pass over the records of the period.
struct TModelExtreme {
    // NaN means that no value has been seen yet; Time has no meaning until Value is a number.
    double Value = NAN;
    int64_t Time = 0;
    // The comparison is strict, so of equal values the first one offered keeps the time. That is
    // the earliest only when records are offered in time order. A missing value is passed over and
    // leaves the extreme as it was.
    void High(double v, int64_t t) {
        if (!std::isnan(v) && (std::isnan(Value) || v > Value))
            Value = v, Time = t;
    }
    // The mirror of High, with the same rule for ties and for missing values.
    void Low(double v, int64_t t) {
        if (!std::isnan(v) && (std::isnan(Value) || v < Value))
            Value = v, Time = t;
    }
};

// Model fills the maps through operator[], which creates an entry even when the values offered
// were missing. An entry whose Value is NaN therefore means the same as no entry, and
// ExpectSummary treats both as "no extreme".
struct TModel {
    std::map<Q, TModelExtreme> High, Low;
    double Rain = 0, Et = 0;
    double GustDir = NAN;
    int64_t Days = 0;
    THighLowCounts Counts;
};

// std::max alone would give a result that depends on the argument order when one side is NaN. Here
// the number wins over the missing value, and two missing values give NaN.
double Max2(double a, double b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}
double Min2(double a, double b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}

// The records must be in ascending time order, because ties are settled by the first one seen.
// Both day bounds are inclusive. With derived false, dew point, heat index and wind chill are left
// out of the result.
TModel Model(const std::vector<THistoryRecord>& sorted, int64_t fromDay, int64_t toDay, bool derived) {
    TModel m;
    std::map<int64_t, std::pair<TModelExtreme, TModelExtreme>> dayTemps;
    std::map<int64_t, double> dayRain;
    for (const THistoryRecord& r : sorted) {
        const int64_t day = LocalDay(r.Time);
        if (day < fromDay || day > toDay)
            continue;
        // The interval's own high may be missing, or, in the records made by Fill, lower than the
        // average, because the fields are drawn independently. With an average of 61.2 and a high
        // of 58.0 the day's high is taken from 61.2.
        const double hiT = Max2(V(r, F::TempOut), V(r, F::TempOutHigh));
        const double loT = Min2(V(r, F::TempOut), V(r, F::TempOutLow));
        m.High[Q::TempOut].High(hiT, r.Time);
        m.Low[Q::TempOut].Low(loT, r.Time);
        // The day's own extremes are kept beside the period's, because the day counts below need
        // one high and one low per day, not one per period.
        dayTemps[day].first.High(hiT, r.Time);
        dayTemps[day].second.Low(loT, r.Time);
        m.High[Q::HumOut].High(V(r, F::HumOut), r.Time);
        m.Low[Q::HumOut].Low(V(r, F::HumOut), r.Time);
        m.High[Q::Barometer].High(V(r, F::Barometer), r.Time);
        m.Low[Q::Barometer].Low(V(r, F::Barometer), r.Time);
        m.High[Q::WindSpeed].High(V(r, F::WindSpeed), r.Time);
        const double gust = Max2(V(r, F::WindSpeed), V(r, F::WindSpeedHigh));
        // Read before the next line updates the extreme, so that the test after it can tell
        // whether this record set a new gust. A later gust of equal strength leaves the direction
        // of the first in place, to match the time that is kept.
        const double before = m.High[Q::WindGust].Value;
        m.High[Q::WindGust].High(gust, r.Time);
        if (m.High[Q::WindGust].Value != before || (std::isnan(before) && !std::isnan(gust)))
            m.GustDir = V(r, F::WindSpeedHigh) == gust ? V(r, F::WindDirHigh) : V(r, F::WindDir);
        m.High[Q::RainRate].High(V(r, F::RainRateHigh), r.Time);
        m.High[Q::Solar].High(Max2(V(r, F::Solar), V(r, F::SolarHigh)), r.Time);
        m.High[Q::Uv].High(Max2(V(r, F::UvIndex), V(r, F::UvHigh)), r.Time);
        // Added without a test for NaN: a single record lacking one of these two values would turn
        // the whole sum into NaN, so records given to Model need both.
        m.Rain += V(r, F::Rain);
        m.Et += V(r, F::Et);
        // This also creates the day's entry when the rain is 0, which is why the size of the map
        // can serve as the number of days that have records.
        dayRain[day] += V(r, F::Rain);
        if (derived) {
            const double t = V(r, F::TempOut), h = V(r, F::HumOut), w = V(r, F::WindSpeed);
            // Dew point and heat index need both temperature and humidity, and a humidity below 1
            // % gives neither. Wind chill further down needs no humidity, so it has a condition of
            // its own.
            if (!std::isnan(t) && !std::isnan(h) && h >= 1) {
                const auto rh = static_cast<uint8_t>(std::lround(h));
                // Rounding to tenths affects times as well as values: 51.26 and 51.34 both become
                // 51.3, so the earlier record keeps the time. Changing the rounding here would
                // break the exact comparison of times in ExpectExtreme.
                const double dp = std::round(TWxUtilsUS::DewPoint(rh, vfSonntag, t) * 10) / 10;
                m.High[Q::DewPoint].High(dp, r.Time);
                m.Low[Q::DewPoint].Low(dp, r.Time);
                m.High[Q::HeatIndex].High(std::round(TWxUtilsUS::HeatIndex(rh, t) * 10) / 10, r.Time);
            }
            if (!std::isnan(t) && !std::isnan(w))
                m.Low[Q::WindChill].Low(std::round(TWxUtilsUS::WindChill(t, w) * 10) / 10, r.Time);
        }
    }
    m.Days = static_cast<int64_t>(dayRain.size());
    for (const auto& [day, t] : dayTemps) {
        // Each comparison adds 0 or 1. A day with a high of 31.5 and a low of -2 raises three of
        // the four temperature counts: high at most 32, low at most 32 and low at most 0. A day
        // without a temperature holds NaN, for which the comparisons are false, so it adds to
        // none.
        m.Counts.HighAtLeast90 += t.first.Value >= 90;
        m.Counts.HighAtMost32 += t.first.Value <= 32;
        m.Counts.LowAtMost32 += t.second.Value <= 32;
        m.Counts.LowAtMost0 += t.second.Value <= 0;
    }
    for (const auto& [day, rain] : dayRain) {
        // The small slack absorbs binary rounding in the day's sum. Ten additions of 0.01 can end
        // just below 0.1, and such a day still has to count as 0.1.
        m.Counts.RainAtLeast001 += rain >= 0.01 - 1e-9;
        m.Counts.RainAtLeast01 += rain >= 0.1 - 1e-9;
    }
    return m;
}

// A NaN on the model's side demands that the summary has no extreme either. Values may differ by a
// rounding error, but the time must match exactly, so a wrong choice between equal values shows
// up. The fatal assertion leaves this helper, not the calling test.
void ExpectExtreme(const THighLowExtreme& got, const TModelExtreme& want, const std::string& what) {
    if (std::isnan(want.Value)) {
        EXPECT_FALSE(got.Has()) << what;
        return;
    }
    ASSERT_TRUE(got.Has()) << what;
    EXPECT_NEAR(got.Value, want.Value, 1e-9) << what;
    EXPECT_EQ(got.Time, want.Time) << what;
}

// Compares a summary with the model quantity by quantity, then the sums, day count, gust direction
// and threshold counts. The text in what names the case in each failure, since many periods share
// these checks.
void ExpectSummary(const THighLowSummary& s, const TModel& m, const std::string& what) {
    for (int i = 0; i < kHighLowQuantityCount; ++i) {
        const auto q = static_cast<Q>(i);
        const THighLowQuantityInfo& info = HighLowQuantityInfo(q);
        // Quantities derived from records are skipped when the summary says it lacks them. A test
        // that requires them has to check FromRecordsIncluded itself, or their absence would pass
        // unnoticed here.
        if (info.FromRecords && !s.FromRecordsIncluded)
            continue;
        // at() throws for a quantity the model never touched, so an empty extreme stands in for it
        // and the summary is then expected to have none.
        if (info.High)
            ExpectExtreme(s.High[static_cast<size_t>(i)], m.High.count(q) ? m.High.at(q) : TModelExtreme{},
                          what + " high " + info.Name);
        if (info.Low)
            ExpectExtreme(s.Low[static_cast<size_t>(i)], m.Low.count(q) ? m.Low.at(q) : TModelExtreme{},
                          what + " low " + info.Name);
    }
    // The sums are built up in different orders, so they get a wider tolerance than single values.
    EXPECT_NEAR(s.Rain, m.Rain, 1e-6) << what;
    EXPECT_NEAR(s.Et, m.Et, 1e-6) << what;
    EXPECT_EQ(s.Days, m.Days) << what;
    // NaN is not equal to itself, so a missing direction needs its own check instead of EXPECT_EQ.
    if (std::isnan(m.GustDir))
        EXPECT_TRUE(std::isnan(s.High[static_cast<size_t>(Q::WindGust)].Dir)) << what;
    else
        EXPECT_EQ(s.High[static_cast<size_t>(Q::WindGust)].Dir, m.GustDir) << what;
    EXPECT_EQ(s.Counts.HighAtLeast90, m.Counts.HighAtLeast90) << what;
    EXPECT_EQ(s.Counts.HighAtMost32, m.Counts.HighAtMost32) << what;
    EXPECT_EQ(s.Counts.LowAtMost32, m.Counts.LowAtMost32) << what;
    EXPECT_EQ(s.Counts.LowAtMost0, m.Counts.LowAtMost0) << what;
    EXPECT_EQ(s.Counts.RainAtLeast001, m.Counts.RainAtLeast001) << what;
    EXPECT_EQ(s.Counts.RainAtLeast01, m.Counts.RainAtLeast01) << what;
}

// Random records (some missing) from 2025-12-28 to 2026-03-12 local, with a
// temperature that wanders by the day so the day counts differ, sent in batches.
std::vector<THistoryRecord> Fill(THistoryStore& store, std::mt19937& rng) {
    // Both ends come from local day starts, not from multiples of 86400 seconds, so they stay
    // right across the change to summer time in between.
    const int64_t start = THistoryStore::LocalDayStart(THistoryStore::DayNumber(2025, 12, 28));
    const int64_t end = THistoryStore::LocalDayStart(THistoryStore::DayNumber(2026, 3, 12)) + 13 * 3600;
    std::vector<THistoryRecord> all;
    std::uniform_real_distribution<double> u(-8, 8);
    for (int64_t t = start + 300; t <= end; t += 300) {
        // Leaves out about one record in twelve, so days have gaps and the summaries cannot count
        // on 288 records a day.
        if (rng() % 12 == 0)
            continue;
        THistoryRecord r = RandomRecord(rng, t);
        // The base is the same for a whole local day and lies between -5 and 95. With up to 8
        // degrees added or taken away, temperatures run from about -13 to 103, which puts the
        // thresholds 90, 32 and 0 all within reach.
        const double base = 45 + 50 * std::sin(static_cast<double>(LocalDay(t)) * 0.7);
        // The three temperatures get separate random offsets, so their usual order is not
        // guaranteed. Missing ones stay missing.
        for (F f : {F::TempOut, F::TempOutHigh, F::TempOutLow})
            if (!std::isnan(r.Values[static_cast<size_t>(f)]))
                r.Values[static_cast<size_t>(f)] = std::round((base + u(rng)) * 10) / 10;
        // Rain on about one record in six, as showers come.
        r.Values[static_cast<size_t>(F::Rain)] = rng() % 6 == 0 ? (1 + rng() % 20) / 100.0 : 0;
        all.push_back(r);
    }
    // Only the copy is shuffled. The returned vector stays in time order, as Model requires, while
    // the store receives records out of order.
    std::vector<THistoryRecord> shuffled = all;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (size_t at = 0; at < shuffled.size();) {
        // Batches hold 1 to 3000 records, the last one whatever is left, so one insert may touch a
        // single day or many.
        const size_t n = std::min<size_t>(shuffled.size() - at, 1 + rng() % 3000);
        // A fatal assertion cannot be used in a function that returns a value, so a failed insert
        // is reported and the loop goes on.
        EXPECT_EQ(store.Insert(std::vector<THistoryRecord>(shuffled.begin() + at, shuffled.begin() + at + n)),
                  THistoryStatus::Ok);
        at += n;
    }
    return all;
}

TEST(HighLow, EveryPeriodEqualsAPlainPassOverTheRecords) {
    // Set before anything else, because day starts in the store and LocalDay in the model must
    // both be worked out in the same zone.
    TEnvScope zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    TTempFolder dir;
    auto store = THistoryStore::OpenWriter(dir.File("history.sqlite"));
    ASSERT_TRUE(store);
    std::mt19937 rng(30);
    const std::vector<THistoryRecord> all = Fill(*store, rng);
    THighLows highLows(*store, 3, 1); // rain year from March, weeks from Monday

    const int64_t now = all.back().Time; // 2026-03-12 13:00 EDT, a Thursday
    const int64_t today = THistoryStore::DayNumber(2026, 3, 12);
    struct TCase {
        THighLowPeriod Period;
        int64_t From, To;
    };
    // The expected bounds are written out by hand instead of being derived from the code under
    // test. With the rain year starting in March, 12 March 2026 lies in the rain year that began
    // on 1 March, so that case has the same range as the month.
    const TCase cases[] = {
        {THighLowPeriod::Today, today, today},
        {THighLowPeriod::Yesterday, today - 1, today - 1},
        // Monday the 9th: the week after the change to summer time on the 8th.
        {THighLowPeriod::Week, THistoryStore::DayNumber(2026, 3, 9), today},
        {THighLowPeriod::Month, THistoryStore::DayNumber(2026, 3, 1), today},
        {THighLowPeriod::Year, THistoryStore::DayNumber(2026, 1, 1), today},
        {THighLowPeriod::RainYear, THistoryStore::DayNumber(2026, 3, 1), today},
        {THighLowPeriod::All, THistoryStore::DayNumber(2025, 12, 28), today},
    };
    for (const TCase& c : cases) {
        const THighLowSummary s = highLows.Period(c.Period, now);
        EXPECT_EQ(s.FromDay, c.From) << HighLowPeriodName(c.Period);
        EXPECT_EQ(s.ToDay, c.To) << HighLowPeriodName(c.Period);
        // Dew point, wind chill and heat index are kept per day: every period has them.
        EXPECT_TRUE(s.FromRecordsIncluded) << HighLowPeriodName(c.Period);
        ExpectSummary(s, Model(all, c.From, c.To, true), HighLowPeriodName(c.Period));
    }
    // Ranges of days: over the month end, and the day of the change itself.
    const int64_t feb27 = THistoryStore::DayNumber(2026, 2, 27);
    // Both ends count, so this is four days: February 27 and 28, March 1 and 2.
    ExpectSummary(highLows.Days(feb27, feb27 + 3), Model(all, feb27, feb27 + 3, true), "month end");
    // This local day has 23 hours, so code that took a day as 86400 seconds would pull in an hour
    // of the next one.
    const int64_t dst = THistoryStore::DayNumber(2026, 3, 8);
    ExpectSummary(highLows.Days(dst, dst), Model(all, dst, dst, true), "DST day");
    // With the rain year from October, the rain year is the one of 2025.
    highLows.SetRainSeasonStart(10);
    // March comes before October, so the rain year in force began on 1 October 2025. That is
    // earlier than the first record, and the start is still reported as the calendar date, not as
    // the first day with data.
    const THighLowSummary rainYear = highLows.Period(THighLowPeriod::RainYear, now);
    EXPECT_EQ(rainYear.FromDay, THistoryStore::DayNumber(2025, 10, 1));
    EXPECT_NEAR(rainYear.Rain, Model(all, rainYear.FromDay, today, false).Rain, 1e-6);

    // A late record in January, a whole month read from the store's month row, with a
    // new high and rain: the store's month and what is held both follow it.
    std::mt19937 lateRng(31);
    // Noon plus 150 seconds is 12:02:30, between two steps of the five-minute grid used by Fill,
    // so the record is new and does not collide with a stored one.
    THistoryRecord late = RandomRecord(
        lateRng, THistoryStore::LocalDayStart(THistoryStore::DayNumber(2026, 1, 20)) + 12 * 3600 + 150);
    // Above the 103 or so that Fill can reach, so this record must become the high of each period
    // that includes it.
    late.Values[static_cast<size_t>(F::TempOut)] = 130;
    late.Values[static_cast<size_t>(F::Rain)] = 0.5;
    ASSERT_EQ(store->Insert({late}), THistoryStatus::Ok);
    // Told after the insert, with the time of the late record, because days already held from the
    // earlier questions would otherwise still show the old figures.
    highLows.RecordsAdded(late.Time);
    std::vector<THistoryRecord> withLate = all;
    // Inserted at its place in time, not appended, to keep the order Model relies on.
    withLate.insert(std::upper_bound(withLate.begin(), withLate.end(), late,
                                     [](auto& a, auto& b) { return a.Time < b.Time; }),
                    late);
    const int64_t first = THistoryStore::DayNumber(2025, 12, 28);
    const THighLowSummary after = highLows.Period(THighLowPeriod::All, now);
    EXPECT_EQ(after.High[static_cast<size_t>(Q::TempOut)].Time, late.Time);
    ExpectSummary(after, Model(withLate, first, today, true), "all, a late record in January");
    ExpectSummary(highLows.Period(THighLowPeriod::Year, now),
                  Model(withLate, THistoryStore::DayNumber(2026, 1, 1), today, true), "year, a late record");
}

// A file of the schema before the per-day extremes: a reader works from the
// per-field summaries (dew point, wind chill and heat index for short periods
// only); the writer takes it forward in one step, every record kept, and then
// every period has them, equal to a plain pass over the records.
TEST(HighLow, ASchemaTwoFileGetsTheDayExtremesFromItsRecords) {
    // The old file is made from a current one: fill it, drop the two tables of extremes and set
    // the version back to 2. The records themselves are untouched, so the same model serves before
    // and after the upgrade.
    TEnvScope zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    TTempFolder dir;
    const std::string path = dir.File("history.sqlite");
    std::mt19937 rng(33);
    std::vector<THistoryRecord> all;
    {
        // The block closes the store before the file is altered through a separate SQLite
        // connection.
        auto store = THistoryStore::OpenWriter(path);
        ASSERT_TRUE(store);
        all = Fill(*store, rng);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE day_extremes; DROP TABLE month_extremes; PRAGMA user_version = 2",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const int64_t first = LocalDay(all.front().Time), last = LocalDay(all.back().Time);
    {
        auto reader = THistoryStore::OpenReader(path);
        ASSERT_TRUE(reader);
        THighLows highLows(*reader);
        const THighLowSummary whole = highLows.Days(first, last);
        // Over the whole range the reader has no derived quantities, so the model is built without
        // them as well.
        EXPECT_FALSE(whole.FromRecordsIncluded);
        ExpectSummary(whole, Model(all, first, last, false), "schema 2, all");
        // Three days, both ends included; here the model does compute the derived quantities, for
        // comparison when the summary offers them.
        ExpectSummary(highLows.Days(last - 2, last), Model(all, last - 2, last, true),
                      "schema 2, three days");
    }
    // Opening for writing is what upgrades the file. The reader above is already gone, as its
    // block has ended.
    auto store = THistoryStore::OpenWriter(path);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->HasDayExtremes());
    EXPECT_EQ(store->RecordCount(), static_cast<int64_t>(all.size()));
    THighLows highLows(*store);
    const THighLowSummary whole = highLows.Days(first, last);
    EXPECT_TRUE(whole.FromRecordsIncluded);
    ExpectSummary(whole, Model(all, first, last, true), "migrated, all");
    // Closes the store so that the version is read from the file by a fresh connection. highLows
    // still refers to the store and must not be used after this.
    store.reset();
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), THistoryStore::kSchemaVersion);
    // The statement has to be finalized first: sqlite3_close refuses to close a connection that
    // still has one open.
    sqlite3_finalize(q);
    sqlite3_close(db);
}

TEST(HighLow, RecordsEqualAPlainPassOverTheRecords) {
    TEnvScope zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    TTempFolder dir;
    auto store = THistoryStore::OpenWriter(dir.File("history.sqlite"));
    ASSERT_TRUE(store);
    std::mt19937 rng(31);
    const std::vector<THistoryRecord> all = Fill(*store, rng);
    THighLows highLows(*store);
    const THistoryRecordTable table = HistoryRecords(highLows);

    using K = THistoryRecordKind;
    auto at = [](const std::array<THistoryRecordValue, kHistoryRecordKindCount>& a, K k) {
        return a[static_cast<size_t>(k)];
    };
    // Per calendar month and all time: the model over the days of that month.
    for (int month : {0, 1, 2, 3, 12}) {
        // Model takes a range of days, but a calendar month here is picked by its number whatever
        // the year, so the pass is written out again for the quantities the record table holds.
        TModel m;
        std::map<int64_t, double> dayRain;
        std::map<int64_t, std::pair<TModelExtreme, TModelExtreme>> dayTemps;
        for (const THistoryRecord& r : all) {
            const int64_t day = LocalDay(r.Time);
            int y = 0, mo = 0, d = 0;
            // The month is taken from the local day, not from the timestamp, so a record stamped
            // midnight on 1 February still belongs to January.
            THistoryStore::CivilDate(day, y, mo, d);
            if (month != 0 && mo != month)
                continue;
            const double hiT = Max2(V(r, F::TempOut), V(r, F::TempOutHigh));
            const double loT = Min2(V(r, F::TempOut), V(r, F::TempOutLow));
            m.High[Q::TempOut].High(hiT, r.Time);
            m.Low[Q::TempOut].Low(loT, r.Time);
            dayTemps[day].first.High(hiT, r.Time);
            dayTemps[day].second.Low(loT, r.Time);
            m.High[Q::WindGust].High(Max2(V(r, F::WindSpeed), V(r, F::WindSpeedHigh)), r.Time);
            m.Low[Q::Barometer].Low(V(r, F::Barometer), r.Time);
            dayRain[day] += V(r, F::Rain);
        }
        // Month 0 stands for all time; months 1 to 12 sit at index 0 to 11.
        const auto& rec = month == 0 ? table.AllTime : table.Months[static_cast<size_t>(month - 1)];
        const std::string what = "month " + std::to_string(month);
        ASSERT_FALSE(dayRain.empty()) << what;
        EXPECT_EQ(at(rec, K::TempHigh).Value, m.High[Q::TempOut].Value) << what;
        EXPECT_EQ(at(rec, K::TempHigh).Time, m.High[Q::TempOut].Time) << what;
        EXPECT_EQ(at(rec, K::TempLow).Value, m.Low[Q::TempOut].Value) << what;
        EXPECT_EQ(at(rec, K::TempLow).Time, m.Low[Q::TempOut].Time) << what;
        EXPECT_EQ(at(rec, K::GustHigh).Value, m.High[Q::WindGust].Value) << what;
        EXPECT_EQ(at(rec, K::GustHigh).Time, m.High[Q::WindGust].Time) << what;
        // The model extreme holds a time but no direction, so the record is looked up again by its
        // time, which is unique among the records from Fill.
        for (const THistoryRecord& r : all)
            if (r.Time == m.High[Q::WindGust].Time) {
                const double dir = V(r, F::WindSpeedHigh) == m.High[Q::WindGust].Value ? V(r, F::WindDirHigh)
                                                                                       : V(r, F::WindDir);
                if (std::isnan(dir))
                    EXPECT_TRUE(std::isnan(at(rec, K::GustHigh).Dir)) << what;
                else
                    EXPECT_EQ(at(rec, K::GustHigh).Dir, dir) << what;
            }
        EXPECT_EQ(at(rec, K::BarometerLow).Value, m.Low[Q::Barometer].Value) << what;
        // The wettest day, the warmest night and the coldest day.
        double wettest = -1, warmest = -1e9, coldest = 1e9;
        // Starting at -1 lets a day without rain win when the whole month is dry. The margin keeps
        // the earlier day when two totals differ by rounding alone, since the map runs in day
        // order.
        int64_t wettestDay = 0, warmestTime = 0, coldestTime = 0;
        for (const auto& [day, rain] : dayRain)
            if (rain > wettest + 1e-9)
                wettest = rain, wettestDay = day;
        // The warmest night is the highest of the daily lows, the coldest day the lowest of the
        // daily highs. With lows of 41, 55 and 55 the second day wins, because the comparison is
        // strict. Each takes the time of the reading, not the start of the day.
        for (const auto& [day, t] : dayTemps) {
            if (t.second.Value > warmest)
                warmest = t.second.Value, warmestTime = t.second.Time;
            if (t.first.Value < coldest)
                coldest = t.first.Value, coldestTime = t.first.Time;
        }
        EXPECT_NEAR(at(rec, K::RainDayHigh).Value, wettest, 1e-6) << what;
        EXPECT_EQ(at(rec, K::RainDayHigh).Day, wettestDay) << what;
        EXPECT_EQ(at(rec, K::WarmestNight).Value, warmest) << what;
        EXPECT_EQ(at(rec, K::WarmestNight).Time, warmestTime) << what;
        EXPECT_EQ(at(rec, K::ColdestDay).Value, coldest) << what;
        EXPECT_EQ(at(rec, K::ColdestDay).Time, coldestTime) << what;
    }
}

class RecordWatchTest : public VirtualTimeTest {};

TEST_F(RecordWatchTest, ARecordBrokenDuringTheDayIsSeenAtOnceAndSaidOnce) {
    auto store = THistoryStore::OpenWriter(":memory:");
    ASSERT_TRUE(store);
    // Ten days at 60 to 80 °F, then the running day.
    const int64_t day0 = THistoryStore::DayNumber(2026, 6, 5);
    // Everything except temperature and rain is left missing, and rain is 0, so that a broken
    // record in this test can come from temperature alone.
    auto record = [](int64_t t, double temp) {
        THistoryRecord r;
        r.Time = t;
        r.Interval = 5;
        r.Values.fill(kHistoryNoData);
        r.Values[static_cast<size_t>(F::TempOut)] = temp;
        r.Values[static_cast<size_t>(F::Rain)] = 0;
        return r;
    };
    std::vector<THistoryRecord> past;
    // The temperature climbs from 60 to 80 and starts again after 21 records, or 105 minutes, so
    // each past day reaches both ends. The last record, at midnight, still belongs to the tenth
    // day.
    for (int64_t t = THistoryStore::LocalDayStart(day0) + 300; t <= THistoryStore::LocalDayStart(day0 + 10);
         t += 300)
        past.push_back(record(t, 60 + static_cast<double>(t / 300 % 21)));
    ASSERT_EQ(store->Insert(past), THistoryStatus::Ok);
    THighLows highLows(*store);
    THistoryRecordWatch watch(highLows);
    std::vector<THistoryRecordBroken> heard;
    watch.OnRecordBroken =
        TEvent<const THistoryRecordBroken&>([&](const THistoryRecordBroken& b) { heard.push_back(b); });

    const int64_t today = THistoryStore::LocalDayStart(day0 + 10);
    ASSERT_EQ(store->Insert({record(today + 300, 70)}), THistoryStatus::Ok);
    EXPECT_TRUE(watch.Check(today + 300).empty());
    // 81.5 °F: above the all-time high of 80 and the June high alike.
    ASSERT_EQ(store->Insert({record(today + 600, 81.5)}), THistoryStatus::Ok);
    const auto broken = watch.Check(today + 600);
    // One reading breaks two records, the all-time one and the one for June, and each is reported
    // separately.
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_EQ(broken[0].Kind, THistoryRecordKind::TempHigh);
    EXPECT_EQ(broken[0].Now.Value, 81.5);
    EXPECT_EQ(broken[0].Now.Time, today + 600);
    EXPECT_EQ(broken[0].Before.Value, 80);
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "New all-time record: Highest temperature 81.5 F"), 1)
        << log.Dump();
    // The page's figures know it at once.
    EXPECT_EQ(highLows.Period(THighLowPeriod::Today, today + 600).High[0].Value, 81.5);
    EXPECT_EQ(HistoryRecords(highLows).AllTime[0].Value, 81.5);
    // Nothing new: nothing said again; higher still: said again.
    ASSERT_EQ(store->Insert({record(today + 900, 81.0)}), THistoryStatus::Ok);
    // 81.0 beats the old 80 but not the 81.5 set earlier in the day, so the comparison has to be
    // with the newest record.
    EXPECT_TRUE(watch.Check(today + 900).empty());
    ASSERT_EQ(store->Insert({record(today + 1200, 83.0)}), THistoryStatus::Ok);
    EXPECT_EQ(watch.Check(today + 1200).size(), 2u);
    // The list for today holds one entry per record broken, so it stays at two, while the event
    // has fired for both readings: two and two make four.
    EXPECT_EQ(watch.Today().size(), 2u);
    EXPECT_EQ(heard.size(), 4u);
}

} // namespace

namespace {

// Between archive records the live packets keep the running day current: a new high
// shows at once with its own time, in the summaries and the records alike, and a
// packet of the next day leaves the day before to its archive records.
TEST_F(RecordWatchTest, LivePacketsKeepTheRunningDayCurrent) {
    auto store = THistoryStore::OpenWriter(":memory:");
    ASSERT_TRUE(store);
    const int64_t day = THistoryStore::DayNumber(2026, 6, 15);
    const int64_t start = THistoryStore::LocalDayStart(day);
    std::vector<THistoryRecord> records;
    // Two hours of records. The temperature is 60 at k = 11 and 22 and reaches 70 at k = 10 and
    // 21, which gives the archive's low and high for the day.
    for (int k = 1; k <= 24; ++k) {
        THistoryRecord r;
        r.Time = start + 300 * k;
        r.Interval = 5;
        r.Values.fill(kHistoryNoData);
        r.Values[static_cast<size_t>(F::TempOut)] = 60 + k % 11;
        r.Values[static_cast<size_t>(F::WindSpeedHigh)] = 10;
        records.push_back(r);
    }
    ASSERT_EQ(store->Insert(records), THistoryStatus::Ok);
    THighLows highLows(*store);
    // 70 seconds after the last archive record, so the live packet falls between two records.
    const int64_t now = start + 300 * 24 + 70;
    THighLowLive live;
    live.Time = now;
    live.TempOut = 72.3;
    live.WindSpeed = 18;
    live.WindDir = 135;
    highLows.AddLive(live);

    const THighLowSummary s = highLows.Period(THighLowPeriod::Today, now);
    EXPECT_EQ(s.High[static_cast<size_t>(Q::TempOut)].Value, 72.3);
    EXPECT_EQ(s.High[static_cast<size_t>(Q::TempOut)].Time, now);
    EXPECT_EQ(s.Low[static_cast<size_t>(Q::TempOut)].Value, 60); // the archive's low stays
    // The live wind speed of 18 exceeds the archive gust of 10, so it becomes the day's gust and
    // brings its own direction.
    EXPECT_EQ(s.High[static_cast<size_t>(Q::WindGust)].Value, 18);
    EXPECT_EQ(s.High[static_cast<size_t>(Q::WindGust)].Dir, 135);
    EXPECT_EQ(s.Days, 1); // a live packet is no day of its own
    const THistoryRecordTable table = HistoryRecords(highLows);
    EXPECT_EQ(table.AllTime[0].Value, 72.3);
    // The running day (the clock's) is no warmest night or coldest day yet.
    EXPECT_FALSE(table.AllTime[static_cast<size_t>(THistoryRecordKind::WarmestNight)].Has());
    EXPECT_FALSE(table.AllTime[static_cast<size_t>(THistoryRecordKind::ColdestDay)].Has());
    EXPECT_EQ(highLows.Period(THighLowPeriod::Month, now).High[0].Value, 72.3);

    // The next day's first packet: yesterday is its archive records again.
    live.Time = THistoryStore::LocalDayStart(day + 1) + 30;
    live.TempOut = 50;
    highLows.AddLive(live);
    // Back from 72.3 to 70: the live high goes once the day is over, and the stored records alone
    // decide.
    EXPECT_EQ(highLows.Days(day, day).High[0].Value, 70);
    EXPECT_EQ(highLows.Period(THighLowPeriod::Today, live.Time).High[0].Value, 50);
    // The live packet supplies a high of 50, yet the day has no archive record and so is not
    // counted.
    EXPECT_EQ(highLows.Period(THighLowPeriod::Today, live.Time).Days, 0);
}

} // namespace

namespace {

// The days held stay right as records come: the newest day growing, new days after
// it, and (told by RecordsAdded, as the keeper does) late records into days before it.
TEST(HighLow, WhatIsHeldFollowsTheRecordsAsTheyCome) {
    TEnvScope zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
    auto store = THistoryStore::OpenWriter(":memory:");
    ASSERT_TRUE(store);
    std::mt19937 rng(32);
    const int64_t first = THistoryStore::DayNumber(2026, 3, 1);
    std::vector<THistoryRecord> all;
    for (int64_t t = THistoryStore::LocalDayStart(first) + 300; t <= THistoryStore::LocalDayStart(first + 12);
         t += 300)
        all.push_back(RandomRecord(rng, t));
    // Created while the store is still empty, so everything it reports below has to come from
    // following the inserts.
    THighLows highLows(*store);
    std::vector<THistoryRecord> stored;
    // Every other day first, then the rest in three rounds; a question after each.
    std::vector<THistoryRecord> later;
    // Splitting by the parity of the day number leaves whole days missing between stored ones.
    // Both parts keep the time order of the source.
    for (const THistoryRecord& r : all)
        (LocalDay(r.Time) % 2 == 0 ? stored : later).push_back(r);
    ASSERT_EQ(store->Insert(stored), THistoryStatus::Ok);
    ExpectSummary(highLows.Days(first, first + 11), Model(stored, first, first + 11, true), "even days");
    for (int round = 0; round < 3; ++round) {
        std::vector<THistoryRecord> batch;
        // Takes every third record of the remaining days, so a round adds to all the odd days and
        // none is complete before the last round.
        for (size_t i = static_cast<size_t>(round); i < later.size(); i += 3)
            batch.push_back(later[i]);
        ASSERT_EQ(store->Insert(batch), THistoryStatus::Ok);
        // The batch is in time order, so its front is the oldest record added; the days from there
        // on are the ones that may have changed.
        highLows.RecordsAdded(batch.front().Time);
        stored.insert(stored.end(), batch.begin(), batch.end());
        // Sorted again because the batch falls between records already stored, and Model settles
        // ties by order.
        std::sort(stored.begin(), stored.end(), [](auto& a, auto& b) { return a.Time < b.Time; });
        ExpectSummary(highLows.Days(first, first + 11), Model(stored, first, first + 11, true),
                      "round " + std::to_string(round));
        // A short range inside the one just asked for, mixing days complete from the start with
        // days still growing.
        ExpectSummary(highLows.Days(first + 3, first + 5), Model(stored, first + 3, first + 5, true),
                      "three days, round " + std::to_string(round));
    }
}

} // namespace
