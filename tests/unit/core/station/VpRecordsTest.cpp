// Console replies besides LOOP (BARDATA, RXCHECK, VER, setup bits, GETTIME and
// SETTIME data, packed date and time words), the value ranges, and the
// reception-counter arithmetic.
#include "VirtualTime.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"
#include "uVpRecords.h"
#include "uVpUtils.h"

#include <gtest/gtest.h>

namespace {

const std::string kAck = "\n\rOK\n\r";
const std::string kEnd = "\n\r";

TDateTime Date(int y, int m, int d) {
    return TDateTimeUtils::Instance().MakeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                                               static_cast<uint16_t>(d));
}

class VpRecords : public VirtualTimeTest {};

// ---- value ranges ----

TEST_F(VpRecords, RangesTellPresentFromAbsentReadings) {
    struct Case {
        const char* what;
        bool result;
        bool expected;
    } cases[] = {
        {"humidity 100", InRange(RangeHumidity, 100), true},
        {"humidity byte 255", InRange(RangeHumidity, 255), false},
        {"temperature -90", InRange(RangeTemperature, -90.0f), true},
        {"temperature 150", InRange(RangeTemperature, 150.0f), true},
        {"one-byte temperature 255 decodes to 165", InRange(RangeTemperature, 255 - 90.0f), false},
        {"temperature word 0x7FFF", InRange(RangeTemperature, 3276.7f), false},
        {"temperature no-data", InRange(RangeTemperature, 65535.0f), false},
        {"barometer word 0", InRange(RangeBarometer, 0.0f), false},
        {"barometer 32.5", InRange(RangeBarometer, 32.5f), true},
        {"barometer 32.501", InRange(RangeBarometer, 32.501f), false},
        {"wind direction 360", InRange(RangeWindDir, 360), true},
        {"wind direction word 32767", InRange(RangeWindDir, 32767), false},
        {"wind speed byte 255", InRange(RangeWindSpeed, 255.0f), false},
        {"solar word 0x7FFF", InRange(RangeSolar, 32767), false},
        {"UV byte 255 (25.5)", InRange(RangeUv, 25.5f), false},
        {"time of day 24:00", InRange(RangeTimeOfDay, 1.0), true},
        {"storm date 0", InRange(RangeStormDate, 0.0), false},
        {"bar trend -60", InRange(RangeBarTrend, -60), true},
        {"bar trend no-data", InRange(RangeBarTrend, 127), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(VpRecords, CompareReadingsScalesToThePrecisionThenJudges) {
    struct Case {
        const char* what;
        int result;
        int expected;
    } cases[] = {
        {"barometer equal at 3 decimals", CompareReadings(RangeBarometer, 29.9204f, 29.9196f), rcEqual},
        {"barometer risen", CompareReadings(RangeBarometer, 29.921f, 29.920f), rcRisen},
        {"barometer fallen", CompareReadings(RangeBarometer, 29.919f, 29.920f), rcFallen},
        {"wind direction is not comparable", CompareReadings(RangeWindDir, 180, 190), rcNotComparable},
        {"not comparable but equal", CompareReadings(RangeWindDir, 180, 180), rcEqual},
        {"current absent", CompareReadings(RangeTemperature, 165.0f, 70.0f), rcCurrentInvalid},
        {"previous absent", CompareReadings(RangeTemperature, 70.0f, 65535.0f), rcPreviousInvalid},
        {"temperature ties to even: 70.25 and 70.2 both 702", CompareReadings(RangeTemperature, 70.25, 70.2),
         rcEqual},
        {"humidity integer form", CompareReadings(RangeHumidity, 50, 51), rcFallen},
        {"time of day is not comparable", CompareReadings(RangeTimeOfDay, 0.25, 0.3), rcNotComparable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

// ---- BARDATA ----

TEST_F(VpRecords, BarDataRepliesDecodeAllNineKeys) {
    const std::string reply =
        kAck + "BAR 30125\n\rELEVATION 550\n\rDEW POINT 48\n\rVIRTUAL TEMP 61\n\rC 12\n\rR 1020\n\r"
               "BARCAL -15\n\rGAIN 1500\n\rOFFSET 17250\n\r";
    const TBarData b = VpU::ParseBarData(reply);
    EXPECT_FLOAT_EQ(b.Bar, 30.125f);
    EXPECT_FLOAT_EQ(b.Elevation, 550);
    EXPECT_FLOAT_EQ(b.DewPoint, 48);
    EXPECT_FLOAT_EQ(b.VirtualTemp, 61);
    EXPECT_FLOAT_EQ(b.C, 1.2f);
    EXPECT_EQ(b.R, 10200);       // 1.020 exactly
    EXPECT_EQ(b.BarCal, -150);   // -0.015
    EXPECT_EQ(b.Gain, 15000);    // 1.5
    EXPECT_EQ(b.Offset, 172500); // 17.25
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

TEST_F(VpRecords, BarDataProblemsGiveZeroForThatKeyOnly) {
    // Last line without its line feed; a value that is no number; a missing key.
    const std::string reply = kAck + "BAR 12x\n\rELEVATION 550\n\rC 12\n\rOFFSET 17250";
    const TBarData b = VpU::ParseBarData(reply);
    EXPECT_EQ(b.Bar, 0);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Error converting BAR  (12x is not a valid integer)"), 1)
        << log.Dump();
    EXPECT_FLOAT_EQ(b.Elevation, 550);
    EXPECT_FLOAT_EQ(b.C, 1.2f);
    EXPECT_EQ(b.Offset, 0); // no line feed after it
    EXPECT_EQ(b.R, 0);      // missing: no message
    EXPECT_EQ(log.Messages.size(), 1u) << log.Dump();
}

TEST_F(VpRecords, BarDataKeysForCAndRMatchOnlyAtTheStartOfALine) {
    // Without the line end in front, "R " would be found inside "BAR " and "C "
    // inside "BARCAL "... this reply has them only inside other keys.
    const std::string reply = kAck + "BAR 29000\n\rBARCAL 5\n\r";
    const TBarData b = VpU::ParseBarData(reply);
    EXPECT_EQ(b.R, 0);
    EXPECT_EQ(b.C, 0);
    EXPECT_EQ(b.BarCal, 50);
    EXPECT_FLOAT_EQ(b.Bar, 29.0f);
}

// ---- RXCHECK ----

TEST_F(VpRecords, RxCheckNeedsExactlyFiveCounters) {
    struct Case {
        std::string middle;
        bool ok;
        TRxCheck expected;
        const char* message;
    } cases[] = {
        {" 5000 20 1 900 3", true, {5000, 20, 1, 900, 3}, nullptr},
        {"5000,20,1,900,3", true, {5000, 20, 1, 900, 3}, nullptr},
        {" 5000  20\t1 900 3", true, {5000, 20, 1, 900, 3}, nullptr},
        {" 5000 20 1 900", false, {}, "RxCheck data in unexpected format"},
        {" 5000 20 1 900 3 7", false, {}, "RxCheck data in unexpected format"},
    };
    for (const auto& c : cases) {
        log.Messages.clear();
        TRxCheck rx{};
        EXPECT_EQ(VpU::ParseRxCheck(kAck + c.middle + kEnd, rx), c.ok) << c.middle;
        if (c.ok) {
            EXPECT_EQ(rx.Received, c.expected.Received);
            EXPECT_EQ(rx.Missed, c.expected.Missed);
            EXPECT_EQ(rx.Resyncs, c.expected.Resyncs);
            EXPECT_EQ(rx.BestPacketRun, c.expected.BestPacketRun);
            EXPECT_EQ(rx.CrcErrors, c.expected.CrcErrors);
            EXPECT_TRUE(log.Messages.empty()) << log.Dump();
        } else {
            EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, c.message), 1) << log.Dump();
        }
    }
    TRxCheck rx{};
    EXPECT_FALSE(VpU::ParseRxCheck(kAck + "\n\r", rx));
    EXPECT_FALSE(VpU::ParseRxCheck("", rx));
}

TEST_F(VpRecords, RxCheckWithABadNumberLogsItAndReadsZero) {
    TRxCheck rx{};
    EXPECT_TRUE(VpU::ParseRxCheck(kAck + " 5000 2x 1 900 3" + kEnd, rx));
    EXPECT_EQ(rx.Missed, 0);
    EXPECT_EQ(rx.BestPacketRun, 900);
    EXPECT_TRUE(log.Has("Error converting RxCheck Missed (2x is not a valid integer)")) << log.Dump();
}

TEST_F(VpRecords, ReceptionArithmetic) {
    const TRxCheck before{5000, 20, 1, 900, 3};
    const TRxCheck after{5600, 25, 1, 900, 4};
    const TRxCheck d = RxCheckDiff(after, before);
    EXPECT_EQ(d.Received, 600);
    EXPECT_EQ(d.Missed, 5);
    EXPECT_EQ(d.Resyncs, 0);
    EXPECT_EQ(d.BestPacketRun, -1); // unchanged
    EXPECT_EQ(d.CrcErrors, 1);
    EXPECT_EQ(RxCheckDiff(TRxCheck{5600, 25, 1, 950, 4}, before).BestPacketRun, 950);

    // The console cleared its counters in between: the current reading itself.
    const TRxCheck cleared{40, 1, 0, 40, 0};
    const TRxCheck c = RxCheckDiff(cleared, before);
    EXPECT_EQ(c.Received, 40);
    EXPECT_EQ(c.Missed, 1);
    EXPECT_EQ(c.BestPacketRun, 40);

    struct Case {
        TRxCheck k;
        float ratio;
        int percent;
    } cases[] = {
        {{600, 5, 0, 0, 0}, 600.0f / 605.0f, 99},
        {{1, 3, 0, 0, 0}, 0.25f, 25},
        {{0, 10, 0, 0, 0}, 1.0f, 100},
        {{10, -1, 0, 0, 0}, 1.0f, 100},
        {{2000000000, 100000000, 0, 0, 0}, 2000000000.0f / 2100000000.0f, 95}, // no overflow
    };
    for (const auto& k : cases) {
        EXPECT_FLOAT_EQ(RxCheckRatio(k.k), k.ratio) << k.k.Received << "/" << k.k.Missed;
        EXPECT_EQ(RxCheckPercent(k.k), k.percent) << k.k.Received << "/" << k.k.Missed;
    }
}

TEST_F(VpRecords, RxCheckDifferenceOfGarbledCountersStaysInRange) {
    // A garbled reply can carry any 32-bit counter; the difference must neither
    // overflow nor turn into a plausible small number.
    const TRxCheck before{-2080374784, -5, -2147483647 - 1, 0, 2147483647};
    const TRxCheck after{989855744, 2147483647, 2147483647, 1, -2147483647 - 1};
    const TRxCheck d = RxCheckDiff(after, before);
    EXPECT_EQ(d.Received, 2147483647);
    EXPECT_EQ(d.Missed, 2147483647);
    EXPECT_EQ(d.Resyncs, 2147483647);
    EXPECT_EQ(d.CrcErrors, -2147483647 - 1);
    EXPECT_EQ(RxCheckPercent(d), 50);
}

// ---- VER ----

TEST_F(VpRecords, VersionDateGivesRevisionAndModel) {
    struct Case {
        const char* text;
        const char* revision;
        int model;
    } cases[] = {
        {"Apr 24 2002", "B", 1}, {"Apr 23 2002", "A", 1}, {"Nov  1 2004", "B", 2},
        {"Oct 31 2004", "B", 1}, {"Sep 12 2005", "B", 2},
    };
    for (const auto& c : cases) {
        TVersionInfo v;
        VpU::ParseVersion(kAck + c.text + kEnd, v);
        EXPECT_EQ(v.Text, c.text);
        EXPECT_EQ(v.Revision, c.revision) << c.text;
        EXPECT_EQ(v.Model, c.model) << c.text;
        EXPECT_GT(v.Date, 0);
    }
    TVersionInfo v;
    VpU::ParseVersion(kAck + "Apr 24 2002" + kEnd, v);
    EXPECT_DOUBLE_EQ(v.Date, Date(2002, 4, 24));
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

TEST_F(VpRecords, UnreadableVersionsKeepTheRecordAndAreLogged) {
    for (const char* text :
         {"apr 24 2002", "Apr 24", "Apr 32 2002", "Feb 30 2004", "Apr 24 1900", "Apr xx 2002"}) {
        log.Messages.clear();
        TVersionInfo v;
        v.Date = 12345;
        v.Revision = "A";
        v.Model = 1;
        VpU::ParseVersion(kAck + text + kEnd, v);
        EXPECT_EQ(v.Text, text);
        EXPECT_EQ(v.Date, 12345) << text;
        EXPECT_EQ(v.Revision, "A") << text;
        EXPECT_EQ(v.Model, 1) << text;
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Error parsing Version data"), 1)
            << text << log.Dump();
    }
    // Too short to hold a text: nothing changes, nothing is logged.
    log.Messages.clear();
    TVersionInfo v;
    VpU::ParseVersion(kAck + "\n\r", v);
    EXPECT_EQ(v.Model, -1);
    EXPECT_TRUE(v.Text.empty());
    EXPECT_TRUE(log.Messages.empty());
}

TEST_F(VpRecords, StationTypeText) {
    EXPECT_EQ(VpU::StationTypeText(2), "Vantage Pro 2");
    EXPECT_EQ(VpU::StationTypeText(1), "Vantage Pro 1");
    EXPECT_EQ(VpU::StationTypeText(0), "Vantage Pro  1 or 2");
}

// ---- setup bits ----

TEST_F(VpRecords, SetupBits) {
    struct Case {
        uint8_t bits;
        uint8_t clock, am, order, cup, collector, bit6, bit7;
        float click;
        bool warns;
    } cases[] = {
        {0x00, 0, 0, 0, 0, 0, 0, 0, 0.01f, false},        {0x10, 0, 0, 0, 0, 1, 0, 0, 0.007874016f, false},
        {0x2A, 0, 1, 0, 1, 2, 0, 0, 0.003937008f, false}, {0x35, 1, 0, 1, 0, 3, 0, 0, 0.01f, true},
        {0xC0, 0, 0, 0, 0, 0, 1, 1, 0.01f, false},
    };
    for (const auto& c : cases) {
        log.Messages.clear();
        TSetupBits s;
        VpU::ParseSetupBits(c.bits, s);
        EXPECT_EQ(s.ClockMode, c.clock) << int(c.bits);
        EXPECT_EQ(s.IsAm, c.am) << int(c.bits);
        EXPECT_EQ(s.DateOrder, c.order) << int(c.bits);
        EXPECT_EQ(s.CupSize, c.cup) << int(c.bits);
        EXPECT_EQ(s.RainCollector, c.collector) << int(c.bits);
        EXPECT_EQ(s.Bit6, c.bit6) << int(c.bits);
        EXPECT_EQ(s.Bit7, c.bit7) << int(c.bits);
        EXPECT_FLOAT_EQ(s.ClickSize, c.click) << int(c.bits);
        EXPECT_EQ(
            log.Count(TDiagnosticLevel::Warning, "Unrecognized rain collector type 3 in setup bits data"),
            c.warns ? 1 : 0);
    }
}

// ---- console clock ----

TEST_F(VpRecords, ConsoleTimeRoundTrip) {
    // A real GETTIME reply: ACK, 2012-06-07 10:53:37, CRC.
    const std::string reply("\x06\x25\x35\x0A\x07\x06\x70\x60\xBA", 9);
    const TDateTime t = VpU::DecodeConsoleTime(reply);
    EXPECT_NEAR(t, Date(2012, 6, 7) + (10 * 3600 + 53 * 60 + 37) / 86400.0, 1e-9);
    EXPECT_EQ(VpU::EncodeConsoleTime(t), reply.substr(1, 6));
    // Milliseconds are dropped, not rounded up.
    EXPECT_EQ(VpU::EncodeConsoleTime(t + 0.9 / 86400), reply.substr(1, 6));
    EXPECT_EQ(VpU::DecodeConsoleTime(reply.substr(0, 6)), 0);
}

TEST_F(VpRecords, ImpossibleConsoleTimesGiveZeroAndAWarning) {
    for (const std::string& data : {std::string("\x06\x00\x00\x0C\x1E\x02\x70", 7),    // 30 February
                                    std::string("\x06\x00\x3C\x0C\x01\x02\x70", 7),    // minute 60
                                    std::string("\x06\x00\x00\x0C\x01\x0D\x70", 7)}) { // month 13
        log.Messages.clear();
        EXPECT_EQ(VpU::DecodeConsoleTime(data), 0);
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Console time is not a valid date and time"), 1);
    }
}

// ---- packed words ----

TEST_F(VpRecords, DateWords) {
    struct Case {
        uint16_t w;
        int y, m, d;
    } cases[] = {
        {static_cast<uint16_t>((6 << 12) | (7 << 7) | 12), 2012, 6, 7},
        {static_cast<uint16_t>((12 << 12) | (31 << 7) | 49), 2049, 12, 31},
        {0xFFFF, 0, 0, 0},                                            // year 2127
        {static_cast<uint16_t>((13 << 12) | (1 << 7) | 10), 0, 0, 0}, // month 13
        {static_cast<uint16_t>((1 << 12) | (0 << 7) | 10), 0, 0, 0},  // day 0
        {static_cast<uint16_t>((1 << 12) | (1 << 7) | 50), 0, 0, 0},  // 2050
    };
    for (const auto& c : cases) {
        uint16_t y, m, d;
        VpU::SplitDateWord(c.w, y, m, d);
        EXPECT_EQ(y, c.y) << c.w;
        EXPECT_EQ(m, c.m) << c.w;
        EXPECT_EQ(d, c.d) << c.w;
        EXPECT_DOUBLE_EQ(VpU::DecodeDateWord(c.w), c.m ? Date(c.y, c.m, c.d) : 0.0) << c.w;
    }
    // 30 February passes the range test but is no date.
    EXPECT_EQ(VpU::DecodeDateWord(static_cast<uint16_t>((2 << 12) | (30 << 7) | 12)), 0);
}

TEST_F(VpRecords, TimeWords) {
    struct Case {
        uint16_t w;
        int h, m;
        double decoded;
    } cases[] = {
        {550, 5, 50, (5 * 60 + 50) / 1440.0},
        {0, 0, 0, 0.0},
        {2400, 24, 0, 1.0},
        {2401, 255, 255, (255 * 3600000.0 + 255 * 60000.0) / 86400000.0},
        {1260, 255, 255, (255 * 3600000.0 + 255 * 60000.0) / 86400000.0},
        {0xFFFF, 255, 255, (255 * 3600000.0 + 255 * 60000.0) / 86400000.0},
    };
    for (const auto& c : cases) {
        uint16_t h, m;
        VpU::SplitTimeWord(c.w, h, m);
        EXPECT_EQ(h, c.h) << c.w;
        EXPECT_EQ(m, c.m) << c.w;
        EXPECT_NEAR(VpU::DecodeTimeWord(c.w), c.decoded, 1e-12) << c.w;
        EXPECT_EQ(InRange(RangeTimeOfDay, VpU::DecodeTimeWord(c.w)), c.h != 255) << c.w;
    }
}

TEST_F(VpRecords, WordReadersArePositionOneBasedAndSafeAtTheEnd) {
    const std::string d("\x34\x12\xFE\xFF", 4);
    EXPECT_EQ(VpU::ReadWord(d, 1), 0x1234);
    EXPECT_EQ(VpU::ReadSmallInt(d, 3), -2);
    EXPECT_EQ(VpU::ReadWord(d, 4), 0x00FF); // the byte beyond the data reads as 0
    EXPECT_EQ(VpU::ReadWord(d, 0), 0);
    EXPECT_EQ(VpU::ReadWord(d, 9), 0);
}

TEST_F(VpRecords, StrToIntLogged) {
    EXPECT_EQ(VpU::StrToIntLogged("-15", "x"), -15);
    EXPECT_EQ(VpU::StrToIntLogged("2147483647", "x"), 2147483647);
    EXPECT_TRUE(log.Messages.empty());
    for (const char* bad : {"", "12x", "x12", "2147483648", "1 2", "-"}) {
        log.Messages.clear();
        EXPECT_EQ(VpU::StrToIntLogged(bad, "Thing"), 0) << bad;
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning,
                            std::string("Error converting Thing (") + bad + " is not a valid integer)"),
                  1)
            << bad;
    }
}

} // namespace
