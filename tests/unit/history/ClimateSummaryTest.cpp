// The climate summary over two days of known records: each day's mean, high and
// low with their times, degree days, rain and wind, the month's line, in the
// owner's units.
#include "uClimateSummary.h"

#include "HistoryTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::vector<std::string> Tokens(const std::string& text, const std::string& lineStart) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(lineStart, 0) == 0) {
            std::istringstream words(line);
            std::vector<std::string> out;
            for (std::string w; words >> w;)
                out.push_back(w);
            return out;
        }
    return {};
}

// The words of the line that follows the second rule: the period's own line.
std::vector<std::string> TotalLine(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    int rules = 0;
    while (std::getline(in, line))
        if (line.rfind("-----", 0) == 0 && ++rules == 2 && std::getline(in, line)) {
            std::istringstream words(line);
            std::vector<std::string> out;
            for (std::string w; words >> w;)
                out.push_back(w);
            return out;
        }
    return {};
}

class ClimateSummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = THistoryStore::OpenWriter(dir.File("history.sqlite"));
        ASSERT_TRUE(store);
        // 2026-06-01 and 06-02 (UTC here): 60 °F all day, then 70 °F; one high and one
        // low a day; rain on the second day; wind 4 mph from the west, a 20 mph gust.
        const int64_t day1 = 1780272000; // 2026-06-01 00:00 UTC
        std::vector<THistoryRecord> records;
        for (int d = 0; d < 2; ++d)
            for (int k = 1; k <= 288; ++k) {
                const int64_t t = day1 + d * 86400 + k * 300;
                THistoryRecord r;
                r.Time = t;
                r.Interval = 5;
                r.Values.fill(kHistoryNoData);
                auto set = [&](THistoryField f, double v) { r.Values[static_cast<size_t>(f)] = v; };
                const double base = d == 0 ? 60 : 70;
                set(THistoryField::TempOut, base);
                set(THistoryField::TempOutHigh, k == 14 * 12 ? base + 10 : base + 1);
                set(THistoryField::TempOutLow, k == 5 * 12 ? base - 10 : base - 1);
                set(THistoryField::Rain, d == 1 && k <= 10 ? 0.01 : 0);
                set(THistoryField::WindSpeed, 4);
                set(THistoryField::WindDir, 270);
                set(THistoryField::WindSpeedHigh, k == 16 * 12 ? 20 : 6);
                records.push_back(r);
            }
        ASSERT_EQ(store->Insert(records), THistoryStatus::Ok);
    }
    TTempFolder dir;
    std::unique_ptr<THistoryStore> store;
};

TEST_F(ClimateSummaryTest, DaysAndTheMonthInTheOwnersUnits) {
    const std::string f = ClimateSummaryMonth(*store, 2026, 6, TClimateUnits{});
    EXPECT_EQ(Tokens(f, "1 "), (std::vector<std::string>{"1", "60.0", "70.0", "14:00", "50.0", "05:00", "5.0",
                                                         "0.0", "0.00", "4.0", "20.0", "16:00", "W"}))
        << f;
    EXPECT_EQ(Tokens(f, "2 "), (std::vector<std::string>{"2", "70.0", "80.0", "14:00", "60.0", "05:00", "0.0",
                                                         "5.0", "0.10", "4.0", "20.0", "16:00", "W"}))
        << f;
    EXPECT_EQ(Tokens(f, "3"), std::vector<std::string>{"3"}) << "a day without records stays empty";
    // The month: mean of the days, the extremes with their days, the sums.
    EXPECT_EQ(TotalLine(f), (std::vector<std::string>{"65.0", "80.0", "2", "50.0", "1", "5.0", "5.0", "0.10",
                                                      "4.0", "20.0", "1", "W"}))
        << f;

    TClimateUnits metric;
    metric.Temp = utCelsius;
    metric.Rain = urMillimeters;
    metric.Wind = uwKmh;
    const std::string m = ClimateSummaryMonth(*store, 2026, 6, metric);
    EXPECT_NE(m.find("TEMPERATURE (°C), RAIN (mm), WIND SPEED (km/h)"), std::string::npos) << m;
    EXPECT_EQ(Tokens(m, "2 "), (std::vector<std::string>{"2", "21.1", "26.7", "14:00", "15.6", "05:00", "0.0",
                                                         "2.8", "2.5", "6.4", "32.2", "16:00", "W"}))
        << m;
    const std::string y = ClimateSummaryYear(*store, 2026, TClimateUnits{});
    EXPECT_EQ(Tokens(y, "JUN")[1], "65.0") << y;
    EXPECT_NE(y.find("High 80.0 on JUN 2, low 50.0 on JUN 1"), std::string::npos) << y;
}

} // namespace
