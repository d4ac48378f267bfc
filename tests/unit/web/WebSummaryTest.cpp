// The history's pages behind the API: a period's highs and lows with units and
// times, the records, the climate summary as JSON and as the text vpctl prints,
// the days and the wind rose; and every bad number a request may hold refused
// with 400.
#include "VirtualTime.h"

#include "uClimateSummary.h"
#include "uHistoryKeeper.h"
#include "uSettings.h"
#include "uWebSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using F = THistoryField;

class WebSummaryTest : public VirtualTimeTest {
protected:
    WebSummaryTest() : keeper(":memory:") {
        // Three days from 2026-06-13 (UTC here): 50 °F rising by a degree an hour
        // from midnight, west wind 5 mph gusting to 25 at 15:00 on the 14th, 0.02 in
        // of rain in the first record of each day.
        std::vector<THistoryRecord> records;
        for (int64_t t = kDay0 + 300; t <= kDay0 + 3 * 86400; t += 300) {
            THistoryRecord r;
            r.Time = t;
            r.Interval = 5;
            r.Values.fill(kHistoryNoData);
            const int64_t inDay = (t - 1 - kDay0) % 86400;
            r.Values[static_cast<size_t>(F::TempOut)] = 50 + static_cast<double>(inDay / 3600);
            r.Values[static_cast<size_t>(F::HumOut)] = 60;
            r.Values[static_cast<size_t>(F::WindSpeed)] = 5;
            r.Values[static_cast<size_t>(F::WindDir)] = 270;
            r.Values[static_cast<size_t>(F::WindSpeedHigh)] = t == kDay0 + 86400 + 15 * 3600 ? 25 : 8;
            r.Values[static_cast<size_t>(F::WindDirHigh)] = t == kDay0 + 86400 + 15 * 3600 ? 225 : 270;
            r.Values[static_cast<size_t>(F::Rain)] = inDay < 300 ? 0.02 : 0;
            records.push_back(r);
        }
        EXPECT_EQ(keeper.Store()->Insert(records), THistoryStatus::Ok);
    }

    TWebAnswer Ask(const QString& path, const QString& query) {
        TWebAnswer a;
        EXPECT_TRUE(WebSummaryAnswer(&keeper, path, QUrlQuery(query), kNow, a));
        return a;
    }
    static QJsonObject Doc(const TWebAnswer& a) { return QJsonDocument::fromJson(a.Body).object(); }

    static constexpr int64_t kDay0 = 1781308800;               // 2026-06-13 00:00 UTC
    static constexpr int64_t kNow = kDay0 + 2 * 86400 + 43200; // the 15th, noon
    THistoryKeeper keeper;
};

TEST_F(WebSummaryTest, APeriodsHighsAndLowsComeWithUnitsAndTimes) {
    const TWebAnswer a = Ask("/api/summary", "period=yesterday");
    ASSERT_EQ(a.Status, 200) << a.Body.toStdString();
    const QJsonObject doc = Doc(a);
    EXPECT_EQ(doc["period"].toString(), "yesterday");
    EXPECT_EQ(doc["from"].toString(), "2026-06-14");
    const QJsonObject temp = doc["values"]["temp_out"].toObject();
    EXPECT_EQ(temp["unit"].toString(), "°F");
    EXPECT_EQ(temp["high"]["value"].toDouble(), 73);
    EXPECT_EQ(temp["high"]["local"].toString(), "2026-06-14 23:05");
    EXPECT_EQ(temp["low"]["value"].toDouble(), 50);
    EXPECT_EQ(temp["low"]["time_ms"].toInteger(), (kDay0 + 86400 + 300) * 1000);
    const QJsonObject gust = doc["values"]["wind_gust"]["high"].toObject();
    EXPECT_EQ(gust["value"].toDouble(), 25);
    EXPECT_EQ(gust["dir"].toDouble(), 225);
    EXPECT_EQ(gust["local"].toString(), "2026-06-14 15:00");
    EXPECT_TRUE(doc["values"].toObject().contains("dew_point")); // a short period has the derived values
    EXPECT_NEAR(doc["totals"]["rain"]["value"].toDouble(), 0.02, 1e-9);
    EXPECT_EQ(doc["totals"]["rain"]["unit"].toString(), "in");

    // The same days in a longer range (the derived values kept per day too), and all time.
    const QJsonObject range = Doc(Ask("/api/summary", "from=2026-06-01&to=2026-06-15"));
    EXPECT_EQ(range["days"].toInt(), 3);
    EXPECT_NEAR(range["totals"]["rain"]["value"].toDouble(), 0.06, 1e-9);
    // Every day peaks alike: the range's dew point high is the first day's.
    EXPECT_EQ(range["values"]["dew_point"]["high"]["value"].toDouble(),
              doc["values"]["dew_point"]["high"]["value"].toDouble());
    EXPECT_EQ(range["values"]["dew_point"]["high"]["local"].toString(), "2026-06-13 23:05");
    const QJsonObject all = Doc(Ask("/api/summary", "period=all"));
    EXPECT_EQ(all["from"].toString(), "2026-06-13");
    EXPECT_EQ(all["values"]["wind_gust"]["high"]["value"].toDouble(), 25);
}

// The rain year begins with the setting's month until the console's setup is
// read, then with the console's; the log says once that they differ.
TEST_F(WebSummaryTest, TheRainYearFollowsTheConsolesSeasonStart) {
    TSettings::Instance().RainSeasonStart = 1;
    auto from = [&] { return Doc(Ask("/api/summary", "period=rainyear"))["from"].toString(); };
    EXPECT_EQ(from(), "2026-01-01");
    struct TCase {
        int Console;
        const char* From;
        int Said; // lines about the difference so far
    };
    for (const TCase& c : {TCase{6, "2026-06-01", 1}, TCase{6, "2026-06-01", 1}, TCase{0, "2026-06-01", 1},
                           TCase{1, "2026-01-01", 1}, TCase{7, "2025-07-01", 2}}) {
        keeper.ConsoleRainSeasonStart(c.Console);
        EXPECT_EQ(keeper.RainSeasonStart(), QString(c.From).mid(5, 2).toInt()) << c.Console;
        EXPECT_EQ(from(), c.From) << c.Console;
        EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "rain year begins in"), c.Said) << c.Console;
    }
    EXPECT_TRUE(log.Has("begins in July as the console is set, not in January")) << log.Dump();
}

TEST_F(WebSummaryTest, RecordsClimateDaysAndWindRose) {
    const QJsonObject rec = Doc(Ask("/api/records", ""));
    const QJsonObject high = rec["all_time"].toArray()[0].toObject();
    EXPECT_EQ(high["name"].toString(), "temp_out_high");
    EXPECT_EQ(high["value"].toDouble(), 73);
    EXPECT_EQ(high["day"].toString(), "2026-06-13");
    EXPECT_EQ(rec["months"][5]["records"][0]["value"].toDouble(), 73);
    EXPECT_TRUE(rec["months"][0]["records"][0]["value"].isNull());

    TSettings::Instance().StationName = "Hilltop";
    TSettings::Instance().Elevation = 550;
    const TWebAnswer text = Ask("/api/climate", "month=2026-06&format=text");
    ASSERT_EQ(text.Status, 200);
    EXPECT_EQ(text.Type, "text/plain; charset=utf-8");
    TClimateStation station;
    station.Name = "Hilltop";
    station.ElevationFeet = 550;
    EXPECT_EQ(text.Body.toStdString(), ClimateStationHeader(station, {}) +
                                           ClimateSummaryMonth(*keeper.Store(), 2026, 6, TClimateUnits{}));
    const QJsonObject climate = Doc(Ask("/api/climate", "month=2026-06"));
    EXPECT_EQ(climate["text"].toString().toStdString(), text.Body.toStdString());
    EXPECT_EQ(climate["days"].toArray().size(), 30);
    EXPECT_EQ(climate["days"][13]["values"]["temp_out"]["high"]["value"].toDouble(), 73);
    EXPECT_EQ(Doc(Ask("/api/climate", "year=2026"))["months"].toArray().size(), 12);

    const QJsonObject days = Doc(Ask("/api/days", "from=2026-06-12&to=2026-06-14"));
    EXPECT_TRUE(days["temp_out_high"][0].isNull());
    EXPECT_EQ(days["temp_out_high"][1].toDouble(), 73);
    EXPECT_EQ(days["temp_out_low"][2].toDouble(), 50);
    EXPECT_NEAR(days["rain"][2].toDouble(), 0.02, 1e-9);

    // Every record from the west at 5 mph: one point, one class.
    const QJsonObject rose = Doc(Ask("/api/windrose", "from=2026-06-01&to=2026-06-15"));
    EXPECT_EQ(rose["total"].toInteger(), 3 * 288);
    EXPECT_EQ(rose["counts"][12][1].toInteger(), 3 * 288);
    EXPECT_EQ(rose["calm"].toInteger(), 0);
}

TEST_F(WebSummaryTest, NumbersOutOfRangeAreRefused) {
    const struct {
        const char* Path;
        const char* Query;
    } bad[] = {
        {"/api/summary", "period=decade"},
        {"/api/summary", "from=2026-02-30"},
        {"/api/summary", "from=1969-12-31"},
        {"/api/summary", "from=2201-01-01"},
        {"/api/summary", "from=2026-06-14&to=2026-06-13"},
        {"/api/summary", "from=20260613"},
        {"/api/summary", "to=2026-06-13"},
        {"/api/summary", "from=2026-06-13&to=99999-01-01"},
        {"/api/climate", "month=2026-13"},
        {"/api/climate", "month=2026-00"},
        {"/api/climate", "year=1969"},
        {"/api/climate", "year=-2026"},
        {"/api/climate", "month=2026-06&format=xml"},
        {"/api/climate", ""},
        {"/api/days", "from=2000-01-01&to=2026-01-01"},
        {"/api/windrose", "from=2024-01-01&to=2026-01-01"},
        {"/api/windrose", "period=all&from=x"},
    };
    for (const auto& b : bad) {
        const TWebAnswer a = Ask(b.Path, b.Query);
        EXPECT_EQ(a.Status, 400) << b.Path << "?" << b.Query;
        EXPECT_TRUE(Doc(a).contains("error")) << b.Path << "?" << b.Query;
    }
    TWebAnswer a;
    EXPECT_FALSE(WebSummaryAnswer(&keeper, "/api/other", QUrlQuery(), kNow, a));
    EXPECT_TRUE(WebSummaryAnswer(nullptr, "/api/summary", QUrlQuery(), kNow, a));
    EXPECT_EQ(a.Status, 503);
}

} // namespace
