// LOOP2: the decoder against the simulator's own encoder (a distinct value in
// every field), and the station asking for LPS only where the firmware has it,
// falling back to LOOP with one Info line, and keeping LOOP2 packets away from
// everything the LOOP packets drive.
#include "StationFixture.h"

#include "uLoop2.h"
#include "uVpSimLoopData.h"

#include <cmath>

TEST(Loop2, DecodesEveryFieldOfTheLayout) {
    TVpSimLoopData base;
    base.PacketType = 1;
    TVpSimLoop2Extras x;
    x.Wind10MinAvg = 123; // 12.3 mph
    x.Wind2MinAvg = 87;   // 8.7 mph
    x.Gust10Min = 21;     // whole mph
    x.GustDir = 292;
    x.DewPoint = 44;
    x.HeatIndex = 66;
    x.WindChill = 58;
    x.Thsw = 71;
    x.Rain15Min = 3;
    x.RainHour = 9;
    x.Rain24Hours = 40;
    x.BarReduction = 1;
    x.BarOffset = -12;
    x.BarCalibration = -55;
    x.BarRaw = 29285;
    x.BarAbsolute = 29290;
    x.Altimeter = 29975;
    const std::string packet = EncodeLoop2Packet(base, x);
    ASSERT_TRUE(TLoop2::IsLoop2(packet));
    ASSERT_FALSE(TLoop2::IsLoop2(EncodeLoopPacket(TVpSimLoopData())));

    TLoop2 l;
    ASSERT_TRUE(l.SetData(packet, 0.01f));
    EXPECT_FLOAT_EQ(*l.Wind10MinAvg, 12.3f);
    EXPECT_FLOAT_EQ(*l.Wind2MinAvg, 8.7f);
    EXPECT_FLOAT_EQ(*l.Gust10Min, 21.0f);
    EXPECT_EQ(*l.GustDir, 292);
    EXPECT_FLOAT_EQ(*l.DewPoint, 44.0f);
    EXPECT_FLOAT_EQ(*l.HeatIndex, 66.0f);
    EXPECT_FLOAT_EQ(*l.WindChill, 58.0f);
    EXPECT_FLOAT_EQ(*l.Thsw, 71.0f);
    EXPECT_FLOAT_EQ(*l.Rain15Min, 0.03f);
    EXPECT_FLOAT_EQ(*l.RainHour, 0.09f);
    EXPECT_FLOAT_EQ(*l.Rain24Hours, 0.40f);
    EXPECT_EQ(l.BarReduction, 1);
    EXPECT_FLOAT_EQ(*l.BarOffset, -0.012f);
    EXPECT_FLOAT_EQ(*l.BarCalibration, -0.055f);
    EXPECT_FLOAT_EQ(*l.BarRaw, 29.285f);
    EXPECT_FLOAT_EQ(*l.BarAbsolute, 29.290f);
    EXPECT_FLOAT_EQ(*l.Altimeter, 29.975f);

    // A 0.2 mm collector: the rain sums in its tips.
    ASSERT_TRUE(l.SetData(packet, 0.2f / 25.4f));
    EXPECT_NEAR(*l.Rain24Hours, 40 * 0.2 / 25.4, 1e-6);

    // The console's "no data" marks.
    x.Thsw = 0x7FFF;
    x.Wind2MinAvg = 0x7FFF;
    x.GustDir = 0;
    ASSERT_TRUE(l.SetData(EncodeLoop2Packet(base, x), 0.01f));
    EXPECT_FALSE(l.Thsw.has_value());
    EXPECT_FALSE(l.Wind2MinAvg.has_value());
    EXPECT_FALSE(l.GustDir.has_value());
}

class StationLoop2Test : public StationTest {
protected:
    void Start(const char* packets) {
        Settings().LoopPackets = packets;
        MakeStation();
        station->OnLoop2Data = TStationLoop2Event([this](TStation*, const TLoop2* l) {
            ++loop2s;
            lastThsw = l->Thsw.value_or(-999);
        });
        Connect();
    }
    int loop2s = 0;
    float lastThsw = 0;
};

TEST_F(StationLoop2Test, AsksForLpsWhereTheFirmwareHasItAndKeepsLoop2OutOfTheLoopHandling) {
    Start("LOOP and LOOP2");
    RunSeconds(60);
    EXPECT_EQ(CountOf("NVER"), 1);
    ASSERT_GE(CountOf("LPS"), 1);
    EXPECT_EQ(CountOf("LOOP"), 0);
    EXPECT_EQ(station->FirmwareVersion, 190);
    EXPECT_TRUE(station->UsingLps());
    // Packets every 2 s in turn: the LOOP half drives the station, the LOOP2 half only the console's figures.
    const uint64_t sent = console.Stats().LoopPackets;
    ASSERT_GE(sent, 20u);
    EXPECT_NEAR(static_cast<double>(loop2s), sent / 2.0, 1.5);
    EXPECT_NEAR(static_cast<double>(published.size()), sent / 2.0, 1.5);
    ASSERT_NE(station->Loop2(), nullptr);
    EXPECT_GT(lastThsw, -100);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Loop2 data packet failed CRC check"), 0);
}

TEST_F(StationLoop2Test, LoopStaysTheDefault) {
    Start("LOOP");
    RunSeconds(30);
    EXPECT_EQ(CountOf("NVER"), 0);
    EXPECT_EQ(CountOf("LPS"), 0);
    EXPECT_GE(CountOf("LOOP"), 1);
    EXPECT_EQ(loop2s, 0);
    EXPECT_GE(published.size(), 10u);
}

TEST_F(StationLoop2Test, AConsoleThatRefusesLpsFallsBackToLoopWithOneInfoLine) {
    // Firmware that claims 1.90 but answers LPS with "!".
    console.Faults().Reject.insert("LPS");
    Start("LOOP and LOOP2");
    RunSeconds(700); // past the end of the first LOOP stream of 150 packets
    EXPECT_EQ(CountOf("LPS"), 1);
    EXPECT_GE(CountOf("LOOP"), 2);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "refused LOOP2 (LPS); LOOP packets only"), 1) << log.Dump();
    EXPECT_FALSE(station->UsingLps());
    EXPECT_EQ(loop2s, 0);
    EXPECT_GE(published.size(), 300u);
}

TEST_F(StationLoop2Test, OlderFirmwareIsNotAskedForLps) {
    console.Options().FirmwareVersion = "1.80";
    Start("LOOP and LOOP2");
    RunSeconds(30);
    EXPECT_EQ(CountOf("NVER"), 1);
    EXPECT_EQ(CountOf("LPS"), 0);
    EXPECT_GE(CountOf("LOOP"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "firmware 1.80 has no LOOP2"), 1) << log.Dump();
    EXPECT_EQ(station->FirmwareVersion, 180);
    EXPECT_GE(published.size(), 10u);
}
