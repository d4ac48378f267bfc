// What the value rows say and how they are marked, without widgets: the CWOP rows
// compare what the report sends, the calibration offset rises and falls like a
// reading, and the reception percentage of two counter readings.
#include "VirtualTime.h"

#include "uLiveDisplay.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uValueRanges.h"
#include "uWDisplayUtils.h"

#include <gtest/gtest.h>
#include <map>

namespace {
struct TRowOut {
    std::string Text;
    int Code = -1;
};

std::map<int, TRowOut> Capture(const std::function<void(const TRowSink&)>& run) {
    std::map<int, TRowOut> rows;
    run([&](int row, const std::string& text, int code, bool) { rows[row] = {text, code}; });
    return rows;
}

TStatsData Stats() {
    TStatsData s;
    s.AltimeterMADIS1MinLow = 29.9165f; // 1013.09 hPa
    s.Temp5MinAvg = 70.2f;
    s.Humidity1MinAvg = 50;
    s.WindDir2MinAvg = 180;
    s.WindSpeed2MinAvg = 5.2f;
    s.WindGust10MinHi = 9.1f;
    s.Rain1HrSum = 0.10f;
    s.Rain24HrSum = 0.50f;
    s.Solar5MinAvg = 300;
    return s;
}
} // namespace

class LiveDisplayTest : public VirtualTimeTest {
protected:
    TSettings settings{"/nonexistent-brevio-dir/Tolvane.ini"};
};

TEST_F(LiveDisplayTest, CwopRowsCompareWhatTheReportSends) {
    struct Case {
        const char* name;
        void (*change)(TStatsData&);
        int row;
        int code;
    } cases[] = {
        {"temperature within the same whole degree", [](TStatsData& s) { s.Temp5MinAvg = 70.4f; },
         rcwTemperature, rcEqual},
        {"temperature to the next whole degree", [](TStatsData& s) { s.Temp5MinAvg = 70.6f; }, rcwTemperature,
         rcRisen},
        {"wind within the same whole mph", [](TStatsData& s) { s.WindSpeed2MinAvg = 4.9f; }, rcwWindSpeed,
         rcEqual},
        {"rain below a hundredth", [](TStatsData& s) { s.Rain1HrSum = 0.104f; }, rcwRain1Hr, rcEqual},
        {"rain by a hundredth", [](TStatsData& s) { s.Rain24HrSum = 0.51f; }, rcwRain24Hr, rcRisen},
        {"altimeter within a tenth of a hPa", [](TStatsData& s) { s.AltimeterMADIS1MinLow = 29.918f; },
         rcwBarometer, rcEqual},
        {"altimeter gone", [](TStatsData& s) { s.AltimeterMADIS1MinLow = 0; }, rcwBarometer,
         rcCurrentInvalid},
    };
    const TStatsData prev = Stats();
    for (const Case& c : cases) {
        TStatsData cur = prev;
        c.change(cur);
        auto rows = Capture([&](const TRowSink& sink) {
            TLiveDisplay::Statistics(cur, prev, nullptr, nullptr, settings, false, sink);
        });
        EXPECT_EQ(rows[c.row].Code, c.code) << c.name;
    }
    auto rows = Capture([&](const TRowSink& sink) {
        TLiveDisplay::Statistics(prev, prev, nullptr, nullptr, settings, false, sink);
    });
    EXPECT_EQ(rows[rcwBarometer].Text,
              TWDisplayUtils::FormatFloat("0.0", 1013.1) + " " + TWDisplayUtils::UnitsText(ubMillibar));
    EXPECT_EQ(rows[rcwTemperature].Text, TWDisplayUtils::TempStr(70.0f, utFahrenheit, true));
    EXPECT_EQ(rows.count(rcwRainDay), 0u) << "the day rain comes from the packets";
}

TEST_F(LiveDisplayTest, ACalibrationChangeRisesOrFallsInsteadOfReadingAsGone) {
    TLoop prior;
    prior.BarData.BarCal = -150; // -0.015 inHg
    TLoop cur = prior;
    cur.BarData.BarCal = -100;
    auto rows =
        Capture([&](const TRowSink& sink) { TLiveDisplay::LiveValues(cur, prior, settings, false, sink); });
    EXPECT_EQ(rows[rvBarCal].Code, rcRisen);
    EXPECT_EQ(rows[rvBarCal].Text, TWDisplayUtils::BarometerStr(-0.01f, ubInHg, false, true));
    rows = Capture([&](const TRowSink& sink) { TLiveDisplay::LiveValues(cur, cur, settings, false, sink); });
    EXPECT_EQ(rows[rvBarCal].Code, rcEqual);
}

TEST_F(LiveDisplayTest, ReceptionOfTwoCounterReadings) {
    struct Case {
        const char* name;
        TRxCheck prev;
        TRxCheck cur;
        uint8_t percent;
    } cases[] = {
        {"90 of 100 since the last reading", {1000, 50, 0, 0, 0}, {1090, 60, 0, 0, 0}, 90},
        {"rounded to the nearest", {0, 0, 0, 0, 0}, {2, 1, 0, 0, 0}, 67},
        {"nothing heard, nothing missed", {500, 5, 0, 0, 0}, {500, 5, 0, 0, 0}, 0},
        {"counters cleared: the new counters alone",
         {1000, 50, 0, 0, 0},
         {95, 5, 0, 0, 0},
         RxCheckPercent({95, 5, 0, 0, 0})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceptionPercent(c.prev, c.cur), c.percent) << c.name;

    // The first reading is compared with itself; a later drop is marked.
    TLiveDisplay display;
    auto first = Capture([&](const TRowSink& sink) {
        display.Reception({0, 0, 0, 0, 0}, {90, 10, 0, 0, 0}, sink);
    });
    EXPECT_EQ(first[rvIssReception].Text, "90 %");
    EXPECT_EQ(first[rvIssReception].Code, rcEqual);
    auto next = Capture([&](const TRowSink& sink) {
        display.Reception({90, 10, 0, 0, 0}, {170, 30, 0, 0, 0}, sink);
    });
    EXPECT_EQ(next[rvIssReception].Text, "80 %");
    EXPECT_EQ(next[rvIssReception].Code, rcFallen);
}
