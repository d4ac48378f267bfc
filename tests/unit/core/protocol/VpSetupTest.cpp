// The console setup model: decoding the EEPROM block, the words of every key,
// the checks, and the console commands a change turns into.
#include "uVpSetup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A block (0x0B-0x4E) laid out by hand, a distinct value in every field.
std::string HandBlock() {
    std::string b(TVpSetup::kBlockSize, '\0');
    auto put = [&](int address, int value) { b[address - 0x0B] = static_cast<char>(value & 0xFF); };
    auto word = [&](int address, int value) {
        put(address, value & 0xFF);
        put(address + 1, (value >> 8) & 0xFF);
    };
    word(0x0B, 476);   // 47.6 N
    word(0x0D, -1223); // 122.3 W
    word(0x0F, 520);
    put(0x11, 4);
    put(0x12, 1); // manual daylight saving
    put(0x13, 1); // on
    word(0x14, -800);
    put(0x16, 1);    // GMT offset in use
    put(0x17, 0x05); // channels 1 and 3
    put(0x18, 0x80); // retransmit on channel 8
    for (int ch = 0; ch < 8; ++ch) {
        put(0x19 + 2 * ch, 0x0A);
        put(0x1A + 2 * ch, 0xFF);
    }
    put(0x19, 0x00);               // channel 1: ISS
    put(0x1D, 0x93);               // channel 3: temp/hum through repeater B
    put(0x1E, 0x41);               // extra temperature 2, extra humidity 4
    put(0x29, 0x04);               // units
    put(0x2A, 0xFB);               // their complement
    put(0x2B, 0x40 | 0x10 | 0x08); // north, west, 0.2 mm, large cups
    put(0x2C, 7);
    put(0x2D, 10);
    put(0x2F, 0x5A); // a byte the model does not know
    put(0x32, static_cast<uint8_t>(-3));
    put(0x33, static_cast<uint8_t>(~static_cast<uint8_t>(-3)));
    put(0x34, static_cast<uint8_t>(-7));
    put(0x37, 4); // extra temperature 3
    put(0x44, 2);
    put(0x45, static_cast<uint8_t>(-6));
    put(0x48, 9); // extra humidity 3
    word(0x4D, -12);
    return b;
}

TVpSetup HandSetup() {
    TVpSetup s;
    EXPECT_TRUE(s.Decode(HandBlock(), 1));
    return s;
}

} // namespace

TEST(VpSetup, DecodesEveryFieldAndEncodesTheSameBytes) {
    const TVpSetup s = HandSetup();
    EXPECT_EQ(s.LatitudeTenths, 476);
    EXPECT_EQ(s.LongitudeTenths, -1223);
    EXPECT_EQ(s.ElevationFeet, 520);
    EXPECT_EQ(s.TimeZoneIndex, 4);
    EXPECT_TRUE(s.DstManual);
    EXPECT_TRUE(s.DstOn);
    EXPECT_EQ(s.GmtOffset, -800);
    EXPECT_TRUE(s.UseGmtOffset);
    EXPECT_EQ(s.RetransmitChannel(), 8);
    EXPECT_EQ(s.Transmitters[0].Type, TVpTransmitter::Iss);
    EXPECT_TRUE(s.Transmitters[0].Listened);
    EXPECT_EQ(s.Transmitters[2].Type, TVpTransmitter::TempHum);
    EXPECT_EQ(s.Transmitters[2].Repeater, 9);
    EXPECT_EQ(s.Transmitters[2].TempNumber, 2);
    EXPECT_EQ(s.Transmitters[2].HumNumber, 4);
    EXPECT_TRUE(s.Transmitters[2].Listened);
    EXPECT_FALSE(s.Transmitters[1].Listened);
    EXPECT_TRUE(s.UnitBitsValid);
    EXPECT_EQ(s.RainCollector(), 1);
    EXPECT_TRUE(s.LargeWindCup());
    EXPECT_EQ(s.RainSeasonStart, 7);
    EXPECT_EQ(s.ArchiveMinutes, 10);
    EXPECT_EQ(s.TempInOffset, -3);
    EXPECT_EQ(s.TempOutOffset, -7);
    EXPECT_EQ(s.ExtraTempOffsets[2], 4);
    EXPECT_EQ(s.HumInOffset, 2);
    EXPECT_EQ(s.HumOutOffset, -6);
    EXPECT_EQ(s.ExtraHumOffsets[2], 9);
    EXPECT_EQ(s.WindDirOffset, -12);
    EXPECT_TRUE(s.LogLastTemp);
    // Nothing changed gives the same bytes, and no writes.
    EXPECT_EQ(s.EncodeBlock(), HandBlock());
    EXPECT_TRUE(SetupWrites(s, s).empty());

    std::string words;
    for (const TVpSetupText& t : DescribeSetup(s))
        words += t.Key + "=" + t.Value + ";";
    EXPECT_NE(words.find("transmitter.3=temp_hum:2,4,repeater=B;"), std::string::npos) << words;
    EXPECT_NE(words.find("time-zone=GMT-0800;"), std::string::npos) << words;
    EXPECT_NE(words.find("rain-collector=0.2mm;"), std::string::npos) << words;
    EXPECT_NE(words.find("dst=on;"), std::string::npos) << words;
    EXPECT_NE(words.find("retransmit=8;"), std::string::npos) << words;
}

struct TKeyCase {
    std::string Item;
    std::string Commands; // the plan's command lines, '|' between, with the written bytes in hex
    std::string Change;   // the log's words
};

class VpSetupKeys : public ::testing::TestWithParam<TKeyCase> {};

std::string PlanText(const TVpSetupPlan& plan) {
    std::string s;
    for (const TVpSetupStep& step : plan.Steps) {
        if (!s.empty())
            s += "|";
        s += step.CommandText();
        for (char c : step.Bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", static_cast<uint8_t>(c));
            s += hex;
        }
    }
    return s;
}

TEST_P(VpSetupKeys, BecomeTheConsoleCommandsThatSetThem) {
    const TKeyCase& c = GetParam();
    TVpSetupPlan plan;
    std::string error;
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        const size_t blank = c.Item.find(' ', start);
        items.push_back(c.Item.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    ASSERT_TRUE(PlanSetupChanges(HandSetup(), items, plan, error)) << error;
    EXPECT_EQ(PlanText(plan), c.Commands);
    ASSERT_EQ(plan.Changes.size(), 1u);
    EXPECT_EQ(plan.Changes[0], c.Change);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VpSetupKeys,
    ::testing::Values(
        TKeyCase{"interval=5", "SETPER 5", "archive interval set to 5 minutes"},
        TKeyCase{"rain-collector=0.01in", "EEBWR 02B 001 48|NEWSETUP", "rain collector set to 0.01in"},
        TKeyCase{"rain-collector=0.1mm", "EEBWR 02B 001 68|NEWSETUP", "rain collector set to 0.1mm"},
        TKeyCase{"wind-cup=small", "EEBWR 02B 001 50|NEWSETUP", "wind cup set to small"},
        TKeyCase{"rain-season-start=1", "EEBWR 02C 001 01", "rain season start set to month 1"},
        // South: the hemisphere bit follows the sign.
        TKeyCase{"latitude=-33.9", "EEBWR 00B 002 AD FE|EEBWR 02B 001 18|NEWSETUP", "latitude set to -33.9"},
        TKeyCase{"longitude=151.2", "EEBWR 00D 002 E8 05|EEBWR 02B 001 D8|NEWSETUP",
                 "longitude set to 151.2"},
        TKeyCase{"elevation=158m", "BAR=0 518", "elevation set to 518 ft"},
        TKeyCase{"barometer=29.92", "BAR=29920 520", "barometer set to 29.920 inHg"},
        TKeyCase{"barometer=1013.2hPa", "BAR=29920 520", "barometer set to 29.920 inHg"},
        TKeyCase{"time-zone=GMT+0530", "EEBWR 014 002 12 02", "time zone set to GMT+05:30"},
        TKeyCase{"time-zone=10", "EEBWR 011 001 0A|EEBWR 016 001 00",
                 "time zone set to zone 10 (console time-zone table)"},
        TKeyCase{"dst=auto", "EEBWR 012 001 00", "daylight saving set to automatic"},
        TKeyCase{"dst=off", "EEBWR 013 001 00", "daylight saving set by hand to off"},
        TKeyCase{"transmitter.2=temp:2", "EEBWR 017 001 07|EEBWR 01B 002 01 F1|NEWSETUP",
                 "transmitter 2 set to temp:2"},
        TKeyCase{"transmitter.5=temp_hum:2,4,repeater=A", "EEBWR 017 001 15|EEBWR 021 002 83 41|NEWSETUP",
                 "transmitter 5 set to temp_hum:2,4,repeater=A"},
        TKeyCase{"transmitter.3=none", "EEBWR 017 001 01|EEBWR 01D 002 0A FF|NEWSETUP",
                 "transmitter 3 set to none"},
        TKeyCase{"retransmit=off", "EEBWR 018 001 00|NEWSETUP", "ISS retransmit set to off"},
        TKeyCase{"retransmit=on", "EEBWR 018 001 02|NEWSETUP", "ISS retransmit set to channel 2"},
        TKeyCase{"retransmit=6", "EEBWR 018 001 20|NEWSETUP", "ISS retransmit set to channel 6"},
        TKeyCase{"offset.temp_out=-0.5", "EEBWR 034 001 FB", "outside temperature offset set to -0.5 F"},
        TKeyCase{"offset.temp_in=1.2", "EEBWR 032 002 0C F3", "inside temperature offset set to 1.2 F"},
        TKeyCase{"offset.temp_extra3=-0.5c", "EEBWR 037 001 F7", "extra temperature 3 offset set to -0.9 F"},
        TKeyCase{"offset.hum_out=3", "EEBWR 045 001 03", "outside humidity offset set to 3 %"},
        TKeyCase{"offset.hum_extra3=-2", "EEBWR 048 001 FE", "extra humidity 3 offset set to -2 %"},
        TKeyCase{"offset.wind_dir=12", "EEBWR 04D 002 0C 00", "wind direction offset set to 12 degrees"},
        TKeyCase{"temperature-logging=average", "EEBWR FFC 001 00|NEWSETUP",
                 "archive temperature logging set to average"},
        // 0.2 mm tips: 1 in is 127 tips.
        TKeyCase{"year-rain=1", "PUTRAIN 127", "year rain set to 1.00 in"},
        TKeyCase{"year-et=12.34", "PUTET 1234", "year ET set to 12.34 in"},
        TKeyCase{"clear-archive", "CLRLOG", "archive cleared"}, TKeyCase{"lamps on", "LAMPS 1", "lamps on"},
        TKeyCase{"archive stop", "STOP", "archiving stopped"},
        TKeyCase{"clear highs month", "CLRHIGHS 1", "monthly highs cleared"},
        TKeyCase{"clear lows year", "CLRLOWS 2", "yearly lows cleared"}));

TEST(VpSetup, SeveralKeysGoOutTogetherWithOneNewSetupAndTheBarometerAndIntervalLast) {
    TVpSetupPlan plan;
    std::string error;
    ASSERT_TRUE(PlanSetupChanges(HandSetup(),
                                 {"interval=15", "elevation=600", "barometer=30.01", "wind-cup=small",
                                  "transmitter.2=hum:3", "year-et=1"},
                                 plan, error))
        << error;
    EXPECT_EQ(
        PlanText(plan),
        "EEBWR 017 001 07|EEBWR 01B 002 02 3F|EEBWR 02B 001 50|NEWSETUP|BAR=30010 600|SETPER 15|PUTET 100");
    EXPECT_TRUE(plan.LosesArchive);
    EXPECT_EQ(plan.Target.ElevationFeet, 600);
    EXPECT_EQ(plan.Target.ArchiveMinutes, 15);
    // The same interval again changes nothing and loses nothing.
    ASSERT_TRUE(PlanSetupChanges(HandSetup(), {"interval=10"}, plan, error));
    EXPECT_TRUE(plan.Steps.empty());
    EXPECT_FALSE(plan.LosesArchive);
}

TEST(VpSetup, RefusesBadValuesWithTheReason) {
    const struct {
        std::string Item;
        std::string Reason; // a part of the message
    } cases[] = {
        {"interval=7", "1, 5, 10, 15, 30, 60 or 120"},
        {"interval=ten", "1, 5, 10"},
        {"rain-collector=0.3mm", "0.01in, 0.2mm or 0.1mm"},
        {"wind-cup=medium", "small or large"},
        {"rain-season-start=13", "1 to 12"},
        {"latitude=91", "-90 to 90"},
        {"longitude=west", "-180 to 180"},
        {"elevation=20000", "-2000 to 15000"},
        {"barometer=40", "20 to 32.5"},
        {"time-zone=GMT-1300", "GMT-1200 to GMT+1400"},
        {"time-zone=GMT+0510", "quarter hours"},
        {"time-zone=47", "0 to 46"},
        {"dst=maybe", "auto, on or off"},
        {"transmitter.9=temp:1", "1 to 8"},
        {"transmitter.2=thermometer", "no transmitter type"},
        {"transmitter.2=temp:8", "1 to 7"},
        {"transmitter.2=temp", "say which extra sensor"},
        {"transmitter.2=wind:1", "takes no sensor numbers"},
        {"transmitter.2=temp_hum:1", "two numbers"},
        {"transmitter.2=temp:1,repeater=J", "A to H"},
        {"retransmit=1", "used by a transmitter"},
        {"retransmit=9", "off, on or a channel"},
        {"offset.temp_out=13", "-12.7 to 12.7"},
        {"offset.hum_out=2.5", "whole number"},
        {"offset.wind_dir=360", "-359 to 359"},
        {"offset.pressure=1", "no such offset"},
        {"temperature-logging=max", "average or last"},
        {"year-rain=-1", "0 to 650"},
        {"colour=blue", "no such setting"},
        {"interval", "not KEY=VALUE"},
        {"lamps", "on or off"},
        {"clear highs week", "day, month or year"},
        // A transmitter on the channel the console retransmits on.
        {"transmitter.8=temp:1", "both listened to and retransmitted"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> items;
        size_t start = 0;
        while (true) {
            const size_t blank = c.Item.find(' ', start);
            items.push_back(
                c.Item.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
            if (blank == std::string::npos)
                break;
            start = blank + 1;
        }
        TVpSetupPlan plan;
        std::string error;
        EXPECT_FALSE(PlanSetupChanges(HandSetup(), items, plan, error)) << c.Item;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Item << ": " << error;
    }
}

TEST(VpSetup, FirmwareVersions) {
    EXPECT_EQ(FirmwareHundredths("1.90"), 190);
    EXPECT_EQ(FirmwareHundredths(" 3.12\n\r"), 312);
    EXPECT_EQ(FirmwareHundredths("1.9"), 190);
    EXPECT_EQ(FirmwareHundredths("1.73"), 173);
    EXPECT_EQ(FirmwareHundredths("abc"), -1);
    EXPECT_TRUE(FirmwareHasLps(FirmwareHundredths("1.90")));
    EXPECT_FALSE(FirmwareHasLps(FirmwareHundredths("1.80")));
    EXPECT_FALSE(FirmwareHasLps(-1));
}
