// Readings at the edges of their scales, from the console's bytes to what the owner
// reads: the leaf wetness rows, and the wind direction of the archive's compass codes
// in the averages shown and in the APRS text (the report and aprs.txt).
#include "VirtualTime.h"

#include "uLiveDisplay.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uValueRanges.h"
#include "uVpRecords.h"
#include "uVpUtils.h"
#include "uWDisplayUtils.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

std::map<int, std::string> RowTexts(const std::function<void(const TRowSink&)>& run) {
    std::map<int, std::string> rows;
    run([&](int row, const std::string& text, int, bool) { rows[row] = text; });
    return rows;
}

} // namespace

class ValueEdgesTest : public VirtualTimeTest {
protected:
    TSettings settings{"/nonexistent-brevio-dir/Tolvane.ini"};
};

TEST_F(ValueEdgesTest, LeafWetnessAboveFifteenIsNoDataInEveryUnit) {
    struct Case {
        uint8_t byte;
        const char* index;   // the row and the index text
        const char* percent; // the percent text
    } cases[] = {
        {0, "0", "0 %"},  {7, "7", "46 %"}, {15, "15", "100 %"}, {16, "--", "--"},
        {17, "--", "--"}, {32, "--", "--"}, {128, "--", "--"},   {255, "--", "--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        std::string packet(TLoop::kPacketSize, '\0');
        packet[66] = static_cast<char>(c.byte); // leaf wetness 1
        packet[67] = static_cast<char>(c.byte); // leaf wetness 2
        TLoop loop;
        ASSERT_TRUE(VpU::DecodeLoop(packet, loop.Sensors, 0.01f, loop.Console));
        auto rows = RowTexts(
            [&](const TRowSink& sink) { TLiveDisplay::LiveValues(loop, loop, settings, true, sink); });
        EXPECT_EQ(rows[rmLeafWetness1], c.index);
        EXPECT_EQ(rows[rmLeafWetness2], c.index);
        EXPECT_EQ(TWDisplayUtils::LeafWetnessStr(loop.Sensors.LeafWetness[0], ulwPercent, true), c.percent);
    }
}

TEST_F(ValueEdgesTest, TheFourthLeafWetnessIsNeverAReading) {
    // A console with no sensor there sends 0; the repeater batteries share the byte
    // of the LOOP packet and still come through.
    std::string packet(TLoop::kPacketSize, '\0');
    packet[69] = 0x05;
    TLoop loop;
    ASSERT_TRUE(VpU::DecodeLoop(packet, loop.Sensors, 0.01f, loop.Console));
    EXPECT_EQ(loop.Sensors.LeafWetness[3], RangeLeafWetness.NoData);
    EXPECT_EQ(loop.Console.RepeaterBattery, 0x05);
    packet[69] = 0;
    ASSERT_TRUE(VpU::DecodeLoop(packet, loop.Sensors, 0.01f, loop.Console));
    EXPECT_EQ(loop.Sensors.LeafWetness[3], RangeLeafWetness.NoData);

    TWlkWeatherRecord rec;
    rec.Bytes[70] = 4;
    rec.Bytes[73] = 0;
    TSensorData s;
    TArchiveExtras x;
    VpU::DecodeArchiveRecord(rec, s, x);
    EXPECT_EQ(s.LeafWetness[0], 4);
    EXPECT_EQ(s.LeafWetness[3], RangeLeafWetness.NoData);
}

TEST_F(ValueEdgesTest, CompassCodesRoundEveryHalfDegreeUpInEveryOutput) {
    // Every odd code lies on a half degree; all of them go up.
    struct Case {
        uint8_t code;
        const char* degrees;
    } cases[] = {
        {0, "0"},   {1, "23"},  {2, "45"},   {3, "68"},   {5, "113"},  {6, "135"},
        {7, "158"}, {9, "203"}, {11, "248"}, {13, "293"}, {15, "338"}, {16, "--"},
    };
    TAprsSettings aprs;
    aprs.AprsCallsign = "EW9999";
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        TWlkWeatherRecord rec;
        rec.Bytes[28] = c.code;
        TSensorData s;
        TArchiveExtras x;
        VpU::DecodeArchiveRecord(rec, s, x);
        EXPECT_EQ(TWDisplayUtils::WindDirStr(s.WindDir, udDegrees, false), c.degrees);

        // The record seeds the running averages, as at the first connection.
        TLoopRunning running;
        running.AddArchive(s, x, clock.NowUtc());
        TStatsData stats;
        running.GetStats(stats);
        auto rows = RowTexts([&](const TRowSink& sink) {
            TLiveDisplay::Statistics(stats, stats, nullptr, nullptr, settings, true, sink);
        });
        // The number as shown, without the unit that follows it.
        auto number = [](const std::string& text) { return text.substr(0, text.find(' ')); };
        EXPECT_EQ(number(rows[rpWindDir2MinAvg]), c.degrees);
        EXPECT_EQ(number(rows[rcwWindDir]), c.degrees);

        const std::string report = running.AprsWeatherText(aprs);
        std::string three =
            c.code > 15 ? "..." : std::string(3 - std::string(c.degrees).size(), '0') + c.degrees;
        EXPECT_EQ(report.substr(0, 3), three) << report;
        EXPECT_NE(running.GetVwsAprsString(aprs).find(report), std::string::npos);
    }
}
