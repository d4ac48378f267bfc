// The simulated console's answers, framing, clock, sleep and LOOP stream, in virtual time.
#include "VpSimFixture.h"
#include "uVpSimDate.h"

#include <gtest/gtest.h>

namespace {
const std::string kOk = "\n\rOK\n\r";
const std::string kAck(1, '\x06');

std::string Hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
        h += ' ';
    }
    return h;
}
} // namespace

// --- text and simple replies: exact bytes ---------------------------------------

// A case's text as a test name ctest can show: letters and digits, the rest as '_'.
std::string TestName(std::string text) {
    while (!text.empty() && !isalnum(static_cast<unsigned char>(text.back())))
        text.pop_back();
    for (char& ch : text)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return text;
}

struct TExactCase {
    const char* Name;
    std::string Input;
    std::string Reply;
};

void PrintTo(const TExactCase& c, std::ostream* os) {
    *os << c.Name;
}

class VpSimExactReply : public VpSimTest, public ::testing::WithParamInterface<TExactCase> {};

TEST_P(VpSimExactReply, AnswersWithTheConsolesFraming) {
    Wake();
    const TExactCase& c = GetParam();
    EXPECT_EQ(Hex(Send(c.Input)), Hex(c.Reply)) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, VpSimExactReply,
    ::testing::Values(
        TExactCase{"wake-up", "\n", "\n\r"},
        TExactCase{"several line ends in a row", "\n\n\n", "\n\r\n\r\n\r"},
        TExactCase{"carriage return as line end", "\r", "\n\r"}, TExactCase{"TEST", "TEST\n", "TEST\n\r"},
        TExactCase{"VER", "VER\n", kOk + "May  1 2012\n\r"}, TExactCase{"NVER", "NVER\n", kOk + "1.90\n\r"},
        TExactCase{"WRD with its two bytes", std::string("WRD\x12\x4D\n"), kAck + "\x10"},
        TExactCase{"WRD without them", "WRD\n", "!"}, TExactCase{"STRMOFF", "STRMOFF\n", kOk},
        TExactCase{"STRMON ended by CR", "STRMON\r", kOk}, TExactCase{"CALOFF", "CALOFF\n", kOk},
        TExactCase{"PXVFLON", "PXVFLON\n", kOk}, TExactCase{"unknown word", "HELLO\n", "!"},
        TExactCase{"lower case is not a command", "ver\n", "!"},
        TExactCase{"LOOP without a count", "LOOP\n", "!"}, TExactCase{"LOOP 0", "LOOP 0\n", kAck}),
    [](const auto& info) { return TestName(info.param.Name); });

// --- replies with values ----------------------------------------------------------

TEST_F(VpSimTest, TextRepliesCarryTheirLinesAndValues) {
    Wake();
    const std::string bar = Send("BARDATA\n");
    ASSERT_EQ(bar.substr(0, 6), kOk);
    // Nine lines after the acknowledgement, each ended by LF CR, in the console's order.
    const char* keys[] = {"BAR ", "ELEVATION ", "DEW POINT ", "VIRTUAL TEMP ", "C ",
                          "R ",   "BARCAL ",    "GAIN ",      "OFFSET "};
    size_t at = 6;
    for (const char* key : keys) {
        ASSERT_EQ(bar.compare(at, strlen(key), key), 0)
            << "expected " << key << " at " << at << " in " << bar;
        const size_t end = bar.find("\n\r", at);
        ASSERT_NE(end, std::string::npos);
        const std::string value = bar.substr(at + strlen(key), end - at - strlen(key));
        EXPECT_FALSE(value.empty());
        EXPECT_EQ(value.find_first_not_of("-0123456789"), std::string::npos) << key << value;
        at = end + 2;
    }
    EXPECT_EQ(at, bar.size());
    EXPECT_NE(bar.find("ELEVATION 520\n\r"), std::string::npos);
    // BAR agrees with the barometer of the LOOP packets.
    const std::string loop = Send("LOOP 1\n");
    const auto loopPackets = Packets(loop);
    ASSERT_EQ(loopPackets.size(), 1u);
    const std::string& p = loopPackets[0];
    const unsigned barometer = static_cast<unsigned char>(p[7]) | static_cast<unsigned char>(p[8]) << 8;
    EXPECT_NE(bar.find("BAR " + std::to_string(barometer) + "\n\r"), std::string::npos) << bar;

    Wake();
    const std::string rx = Send("RXCHECK\n");
    ASSERT_EQ(rx.substr(0, 6), kOk);
    int v[5] = {-1, -1, -1, -1, -1};
    ASSERT_EQ(sscanf(rx.c_str() + 6, " %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4]), 5) << rx;
    EXPECT_EQ(rx.substr(rx.size() - 2), "\n\r");
    EXPECT_GT(v[0], 0);
    EXPECT_LT(v[1], v[0]);

    Wake();
    const std::string baro = Send("BARREAD\n");
    EXPECT_EQ(baro, kOk + std::to_string(barometer) + "\n\r");
}

TEST_F(VpSimTest, ScriptedRepliesReplaceTheSimulatedOnes) {
    console.SetReplyOverride("VER", kOk + "apr 24 2002\n\r");
    Wake();
    EXPECT_EQ(Send("VER\n"), kOk + "apr 24 2002\n\r");
    console.SetReplyOverride("VER", "");
    EXPECT_EQ(Send("VER\n"), kOk + "May  1 2012\n\r");
}

// --- EEPROM reads in every client's spelling -----------------------------------------

struct TEebrdCase {
    std::string Input;
    uint32_t Address; // count 0: refused
    uint32_t Count;
};

void PrintTo(const TEebrdCase& c, std::ostream* os) {
    *os << TNumUtils::CleanupComString(c.Input);
}

class VpSimEebrd : public VpSimTest, public ::testing::WithParamInterface<TEebrdCase> {};

TEST_P(VpSimEebrd, ReadsTheImageOrRefuses) {
    Wake();
    const TEebrdCase& c = GetParam();
    const std::string reply = Send(c.Input);
    if (c.Count == 0) {
        EXPECT_EQ(reply, "!") << c.Input;
        return;
    }
    ASSERT_EQ(reply.size(), 1 + c.Count + 2) << c.Input;
    EXPECT_EQ(reply[0], '\x06');
    EXPECT_EQ(reply.substr(1, c.Count), console.Eeprom().Read(c.Address, c.Count));
    EXPECT_TRUE(CrcOk(reply.substr(1)));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, VpSimEebrd,
    ::testing::Values(TEebrdCase{"EEBRD 2B 1\n", 0x2B, 1},
                      TEebrdCase{"EEBRD02B 001\n", 0x2B, 1}, // this program's own spelling
                      TEebrdCase{"EEBRD 2b 01\n", 0x2B, 1}, TEebrdCase{"EEBRD 19 10\n", 0x19, 16},
                      TEebrdCase{"EEBRD FFC 1\n", 0xFFC, 1}, TEebrdCase{"EEBRD 0 1000\n", 0, 4096},
                      TEebrdCase{"EEBRD 2B\n", 0, 0}, TEebrdCase{"EEBRD 2B1\n", 0, 0},
                      TEebrdCase{"EEBRD FFF 2\n", 0, 0}, TEebrdCase{"EEBRD 2B 0\n", 0, 0},
                      TEebrdCase{"EEBRD XY 1\n", 0, 0}),
    [](const auto& info) { return TestName(info.param.Input); });

TEST_F(VpSimTest, EepromHoldsAPlausibleStation) {
    const TVpSimEeprom& e = console.Eeprom();
    // Setup bits: 24-hour clock, large cups, 0.01 in collector, northern and western hemisphere.
    EXPECT_EQ(e.Byte(0x2B), 0x49);
    EXPECT_EQ(e.Byte(0x29) ^ e.Byte(0x2A), 0xFF); // unit bits and their complement
    EXPECT_DOUBLE_EQ(e.Latitude(), 47.6);
    EXPECT_DOUBLE_EQ(e.Longitude(), -122.3);
    EXPECT_EQ(e.Elevation(), 520);
    EXPECT_EQ(e.Byte(0x17), 0x01);     // the ISS on transmitter 1
    EXPECT_EQ(e.Byte(0x19) & 0x0F, 0); // ... which is an ISS
    EXPECT_DOUBLE_EQ(e.ClickSizeInches(), 0.01);

    TVpSimEeprom south;
    south.SetLocation(-33.9, 151.2, 100);
    EXPECT_EQ(south.SetupBits() & 0xC0, 0x80); // south and east
}

// --- the console clock ---------------------------------------------------------------

TEST_F(VpSimTest, GetTimeGivesTheConsoleClockAndSetTimeSetsIt) {
    Wake();
    std::string reply = Send("GETTIME\n");
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_EQ(reply[0], '\x06');
    EXPECT_TRUE(TNumUtils::CheckCRC(reply, 2, 8));
    // 2026-06-15 12:00:00 local (UTC) plus the 50 ms the wake-up took.
    EXPECT_EQ(Hex(reply.substr(1, 6)), Hex(std::string("\x00\x00\x0C\x0F\x06\x7E", 6)));

    // SETTIME: ACK, then the six bytes and their CRC, ACK. The seconds byte is an LF
    // here: inside the time block it is data, not a line end.
    EXPECT_EQ(Send("SETTIME\n"), kAck);
    const std::string block =
        TNumUtils::AppendCRC(std::string("\x0A\x1E\x08\x1D\x02\x7C", 6)); // 2024-02-29 08:30:10
    EXPECT_EQ(Send(block, 1000), kAck);
    EXPECT_EQ(console.Stats().TimesSet, 1u);
    reply = Send("GETTIME\n");
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_EQ(Hex(reply.substr(1, 6)), Hex(std::string("\x0B\x1E\x08\x1D\x02\x7C", 6))); // one second later

    // A broken block is refused with CANCEL and changes nothing; an impossible date with "!".
    const TDateTime before = console.ConsoleTime();
    EXPECT_EQ(Send("SETTIME\n"), kAck);
    std::string bad = block;
    bad[7] = static_cast<char>(bad[7] ^ 1);
    EXPECT_EQ(Send(bad), std::string(1, '\x18'));
    EXPECT_EQ(Send("SETTIME\n"), kAck);
    EXPECT_EQ(Send(TNumUtils::AppendCRC(std::string("\x00\x00\x00\x1E\x02\x7C", 6))), "!"); // 30 February
    EXPECT_NEAR((console.ConsoleTime() - before) * 86400.0, 0.2, 0.01); // four sends of 50 ms
    // After a SETTIME that never got its block, commands work again.
    EXPECT_EQ(Send("SETTIME\n", 3000), kAck);
    EXPECT_EQ(Send("VER\n"), kOk + "May  1 2012\n\r");
}

TEST_F(VpSimTest, ConsoleClockStartsWithItsOffsetAndDrifts) {
    TVpSimOptions o;
    o.ClockOffsetSeconds = 55;
    o.ClockDriftPpm = 100; // gains 0.36 s an hour
    TVpSimConsole fast(o);
    const double start = (fast.ConsoleTime() - clock.NowLocal()) * 86400.0;
    EXPECT_NEAR(start, 55.0, 0.01);
    clock.Advance(10 * 3600 * 1000ull);
    EXPECT_NEAR((fast.ConsoleTime() - clock.NowLocal()) * 86400.0, 55.0 + 3.6, 0.01);
}

// --- sleeping -------------------------------------------------------------------

TEST_F(VpSimTest, DozesOffWhenLeftAloneAndOnlyALineEndGetsAnAnswer) {
    // A new console is asleep: the first byte of a command wakes it, the line is lost.
    EXPECT_EQ(Send("VER\n"), "");
    EXPECT_EQ(Send("VER\n"), kOk + "May  1 2012\n\r");
    clock.Advance(119000);
    EXPECT_EQ(Send("VER\n"), kOk + "May  1 2012\n\r") << "still awake two seconds short of the sleep";
    clock.Advance(120000);
    EXPECT_TRUE(console.Asleep());
    EXPECT_EQ(Send("VER\n"), "");
    clock.Advance(130000);
    EXPECT_EQ(Send("\n"), "\n\r") << "a line end wakes it and is answered";
    EXPECT_EQ(Send("\n\n"), "\n\r\n\r");

    // A long LOOP stream keeps it awake.
    Send("LOOP 100\n", 150000);
    EXPECT_FALSE(console.Asleep());
    EXPECT_EQ(Send("\n"), "\n\r");
}

// --- LOOP -----------------------------------------------------------------------

TEST_F(VpSimTest, LoopStreamsNPacketsAtTheInterval) {
    Wake();
    std::string all = Send("LOOP 5\n", 1);
    // The ACK and the first packet at once.
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all[0], '\x06');
    // Then one every 2000 ms, give or take the shared timer's 10 ms, without drifting.
    for (int second = 1; second <= 4; ++second) {
        clock.Advance(1999 - 15 - (second == 1 ? 0 : 15));
        EXPECT_EQ(Packets(out).size(), static_cast<size_t>(second)) << "before packet " << second + 1;
        clock.Advance(30);
        EXPECT_EQ(Packets(out).size(), static_cast<size_t>(second + 1));
    }
    clock.Advance(10000);
    const auto packets = Packets(out);
    ASSERT_EQ(packets.size(), 5u) << "no packet beyond the count";
    EXPECT_EQ(out.size(), 1 + 5 * 99u);
    for (const auto& p : packets) {
        EXPECT_TRUE(CrcOk(p));
        EXPECT_EQ(p.substr(95, 2), "\n\r");
        EXPECT_EQ(p[4], 0) << "packet type LOOP";
    }
    EXPECT_FALSE(console.Streaming());
}

TEST_F(VpSimTest, LoopCountsUpToSeveralHundredAndTheIntervalIsAnOption) {
    console.Options().LoopIntervalMs = 500;
    Wake();
    const std::string all = Send("LOOP 300\n", 300 * 500 + 5000);
    const auto packets = Packets(all);
    EXPECT_EQ(packets.size(), 300u);
    int bad = 0;
    for (const auto& p : packets)
        bad += !CrcOk(p);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(console.Stats().LoopPackets, 300u);
}

TEST_F(VpSimTest, AnyByteEndsTheStreamAndALineEndIsAnswered) {
    Wake();
    Send("LOOP 150\n", 4100); // three packets
    EXPECT_EQ(Packets(out).size(), 3u);
    EXPECT_EQ(Send("\n", 10000), "\n\r");
    EXPECT_FALSE(console.Streaming());
    EXPECT_EQ(console.Stats().StreamsCancelled, 1u);
    // A command during the stream ends it and is carried out.
    Send("LOOP 150\n", 100);
    EXPECT_EQ(Send("VER\n", 10000), kOk + "May  1 2012\n\r");
}

TEST_F(VpSimTest, ScriptedPacketsCarryExactValues) {
    TVpSimLoopData a;
    a.TempOut = TVpSimLoopData::Tenths(72.1);
    a.Barometer = 30125;
    TVpSimLoopData b = a;
    b.SetOutsideAbsent();
    b.Barometer = TVpSimLoopData::kNoBarometer;
    console.Weather().ScriptSequence({a, b});
    Wake();
    const auto packets = Packets(Send("LOOP 3\n", 5000));
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0], EncodeLoopPacket(a));
    EXPECT_EQ(packets[1], EncodeLoopPacket(b));
    EXPECT_EQ(packets[2], EncodeLoopPacket(b)) << "the last scripted packet repeats";

    // Captured packets go out as they are, before generated ones.
    std::string raw = EncodeLoopPacket(a);
    raw[20] = 'x'; // whatever the bytes, CRC included
    console.QueueRawPackets({raw});
    console.Weather().Resume();
    Wake();
    const auto more = Packets(Send("LOOP 2\n", 3000));
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[0], raw);
    EXPECT_NE(more[1], EncodeLoopPacket(b));
    EXPECT_TRUE(CrcOk(more[1]));
}
