// The simulated console's setup and maintenance commands, byte by byte: the
// two-phase EEBWR with its CRC, NEWSETUP holding back what needs it, SETPER,
// CLRLOG, START/STOP, BAR=, PUTRAIN/PUTET, HILOWS and CLRHIGHS, and the LPS
// refusal of older firmware.
#include "VpSimFixture.h"

#include <gtest/gtest.h>

namespace {

const std::string kAck(1, '\x06');

uint16_t W(const std::string& p, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[at]) | static_cast<uint8_t>(p[at + 1]) << 8);
}

class VpSimSetup : public VpSimTest {
protected:
    // EEBWR in its two steps; the answer to the block.
    std::string Write(uint32_t address, const std::string& bytes, bool breakCrc = false) {
        char command[32];
        std::snprintf(command, sizeof command, "EEBWR %03X %03X\n", address,
                      static_cast<unsigned>(bytes.size()));
        EXPECT_EQ(Send(command), kAck);
        std::string block = TNumUtils::AppendCRC(bytes);
        if (breakCrc)
            block.back() = static_cast<char>(block.back() ^ 1);
        return Send(block);
    }
    std::string OneLoop() {
        const std::string r = Send("LOOP 1\n");
        const auto p = Packets(r);
        return p.empty() ? std::string() : p[0];
    }
};

} // namespace

TEST_F(VpSimSetup, EebwrWritesOnlyAnIntactBlock) {
    Wake();
    EXPECT_EQ(Write(0x2C, std::string(1, '\x07')), kAck);
    EXPECT_EQ(console.Eeprom().Byte(0x2C), 7);
    EXPECT_EQ(Write(0x2C, std::string(1, '\x09'), true), std::string(1, '\x18'));
    EXPECT_EQ(console.Eeprom().Byte(0x2C), 7);
    EXPECT_EQ(console.Setup().BadCrcWrites, 1u);
    // EEBRD reads what was written; the console hears commands again after the block.
    const std::string r = Send("EEBRD 02C 001\n");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1], 7);
}

TEST_F(VpSimSetup, TransmitterBitsTakeEffectAtNewSetupAndFeedExtraSensors) {
    Wake();
    EXPECT_EQ(static_cast<uint8_t>(OneLoop()[18]), 0xFF); // no extra temperature
    // Channel 2: a temperature/humidity station feeding extra temperature 1 and extra humidity 3.
    Wake();
    EXPECT_EQ(Write(0x17, std::string(1, '\x03')), kAck);
    EXPECT_EQ(Write(0x1B, std::string("\x03\x30", 2)), kAck);
    EXPECT_TRUE(console.Setup().NewSetupPending);
    EXPECT_EQ(console.Eeprom().Byte(0x17), 3);
    EXPECT_EQ(console.InForce().Byte(0x17), 1);
    Wake();
    std::string p = OneLoop();
    EXPECT_EQ(static_cast<uint8_t>(p[18]), 0xFF) << "before NEWSETUP";
    Wake();
    EXPECT_EQ(Send("NEWSETUP\n"), kAck);
    EXPECT_FALSE(console.Setup().NewSetupPending);
    Wake();
    p = OneLoop();
    ASSERT_EQ(p.size(), 99u);
    EXPECT_NE(static_cast<uint8_t>(p[18]), 0xFF);     // extra temperature 1
    EXPECT_NE(static_cast<uint8_t>(p[34 + 2]), 0xFF); // extra humidity 3
    EXPECT_EQ(static_cast<uint8_t>(p[19]), 0xFF);     // extra temperature 2: nothing feeds it
}

TEST_F(VpSimSetup, SetPerChangesTheRecordIntervalAndClrLogEmptiesTheRing) {
    Wake();
    EXPECT_EQ(Send("SETPER 7\n"), "!");
    EXPECT_EQ(Send("SETPER 1\n"), kAck);
    EXPECT_EQ(console.Eeprom().ArchivePeriodMinutes(), 1u);
    const int before = console.Archive().Count();
    clock.Advance(30 * 60000);
    const int written = console.Archive().Count() - before;
    EXPECT_GE(written, 29);
    EXPECT_LE(written, 31);
    Wake();
    EXPECT_EQ(Send("CLRLOG\n"), kAck);
    EXPECT_EQ(console.Archive().Count(), 0);
    EXPECT_EQ(W(OneLoop(), 5), 0); // the next record pointer starts again
    // STOP: no record is written until START.
    Wake();
    EXPECT_EQ(Send("STOP\n"), kAck);
    clock.Advance(10 * 60000);
    EXPECT_EQ(console.Archive().Count(), 0);
    Wake();
    EXPECT_EQ(Send("START\n"), kAck);
    clock.Advance(10 * 60000);
    EXPECT_GE(console.Archive().Count(), 9);
}

TEST_F(VpSimSetup, BarSetsElevationAndCalibration) {
    Wake();
    EXPECT_EQ(Send("BAR=40000 100\n"), "!");
    EXPECT_EQ(Send("BAR=30150 -75\n"), "\n\rOK\n\r");
    EXPECT_EQ(console.Eeprom().Elevation(), -75);
    const std::string bd = Send("BARDATA\n");
    EXPECT_NE(bd.find("BAR 30150\n\r"), std::string::npos) << bd;
    EXPECT_NE(bd.find("ELEVATION -75\n\r"), std::string::npos) << bd;
    EXPECT_EQ(bd.find("BARCAL 0\n\r"), std::string::npos) << bd;
    Wake();
    EXPECT_NEAR(W(OneLoop(), 7), 30150, 5);
    // 0 keeps the calibration and sets only the elevation.
    Wake();
    EXPECT_EQ(Send("BAR=0 520\n"), "\n\rOK\n\r");
    EXPECT_NE(Send("BARDATA\n").find("BAR 3015"), std::string::npos);
}

TEST_F(VpSimSetup, PutRainAndPutEtSetTheYearTotals) {
    Wake();
    EXPECT_EQ(Send("PUTRAIN 1234\n"), kAck);
    EXPECT_EQ(Send("PUTET 567\n"), kAck);
    EXPECT_EQ(Send("PUTRAIN 70000\n"), "!");
    const std::string p = OneLoop();
    EXPECT_EQ(W(p, 54), 1234);
    EXPECT_EQ(W(p, 60), 567);
}

TEST_F(VpSimSetup, HilowsAnswersFromTheDayAndClrHighsForgetsThem) {
    Wake();
    clock.Advance(20 * 60000);
    Wake();
    std::string r = Send("HILOWS\n");
    ASSERT_EQ(r.size(), 439u);
    EXPECT_EQ(r[0], '\x06');
    EXPECT_TRUE(CrcOk(r.substr(1)));
    const std::string b = r.substr(1, 436);
    const auto& out = console.HighsLows().Quantity(TVpSimHighsLows::TempOut);
    // Outside temperature: day low at 47, day high at 49, both what the console saw.
    EXPECT_EQ(static_cast<int16_t>(W(b, 47)), out.Low[0]);
    EXPECT_EQ(static_cast<int16_t>(W(b, 49)), out.High[0]);
    EXPECT_LE(out.Low[0], out.High[0]);
    EXPECT_GT(out.High[0], 0);
    EXPECT_EQ(W(b, 0) <= W(b, 2), true); // barometer day low <= day high
    EXPECT_EQ(Send("CLRHIGHS 3\n"), "!");
    EXPECT_EQ(Send("CLRHIGHS 0\n"), kAck);
    EXPECT_EQ(console.Setup().HighsCleared, 1u);
    // The day's highs start again from the present reading; the lows stay.
    const int lowBefore = out.Low[0];
    r = Send("HILOWS\n");
    ASSERT_EQ(r.size(), 439u);
    EXPECT_EQ(out.Low[0], lowBefore);
    EXPECT_EQ(out.High[0], console.Weather().Current(console.ConsoleTime(), console.InForce()).TempOut);
}

class VpSimOldFirmware : public VpSimTest {
protected:
    static TVpSimOptions Old() {
        TVpSimOptions o;
        o.FirmwareVersion = "1.80";
        return o;
    }
    VpSimOldFirmware() : VpSimTest(Old()) {}
};

TEST_F(VpSimOldFirmware, RefusesLps) {
    Wake();
    EXPECT_EQ(Send("LPS 3 4\n"), "!");
    EXPECT_EQ(Packets(Send("LOOP 2\n", 3000)).size(), 2u);
}
