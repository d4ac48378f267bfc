#include "uNumUtils.h"
#include "uVpComTypes.h"

#include "VirtualTime.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// ---- CRC ------------------------------------------------------------------

struct CrcCase {
    std::string data;
    uint16_t crc;
};

TEST(Crc, KnownVectors) {
    const CrcCase cases[] = {
        {"", 0x0000},  {"123456789", 0x31C3}, // the standard check value of CRC-16/XMODEM
        {"A", 0x58E5}, {Bytes({0x00}), 0x0000}, {Bytes({0xFF}), 0x1EF0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TNumUtils::Crc16(c.data), c.crc) << "data size " << c.data.size();
        EXPECT_EQ(TNumUtils::GetCRC(c.data, 1, static_cast<int>(c.data.size())), c.crc);
    }
}

// Bit-at-a-time reference: the table-driven code must agree with it on every byte value.
uint16_t BitwiseCrc(const std::string& data) {
    unsigned crc = 0;
    for (char ch : data) {
        crc ^= static_cast<unsigned>(static_cast<uint8_t>(ch)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) : (crc << 1);
        crc &= 0xFFFFu;
    }
    return static_cast<uint16_t>(crc);
}

TEST(Crc, TableAgreesWithBitwiseReference) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(TNumUtils::Crc16(one), BitwiseCrc(one)) << b;
        all.push_back(static_cast<char>(255 - b));
        all.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(TNumUtils::Crc16(all), BitwiseCrc(all));
}

// Eight bytes are taken at a time: every length (so every split into whole steps and a
// rest), every starting place and a register carried on from an earlier part must give
// the bit-at-a-time result.
TEST(Crc, EveryLengthAndStartAgreesWithBitwiseReference) {
    uint32_t x = 2463534242u;
    std::string data;
    for (int i = 0; i < 300; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data.push_back(static_cast<char>(x));
    }
    for (size_t start = 0; start < 9; ++start) {
        for (size_t length = 0; start + length <= data.size(); ++length) {
            const std::string part = data.substr(start, length);
            ASSERT_EQ(TNumUtils::Crc16(part), BitwiseCrc(part)) << "start " << start << " length " << length;
        }
    }
    // A register carried over: the two halves in turn give the CRC of the whole.
    for (size_t cut = 0; cut <= 99; ++cut) {
        const std::string head = data.substr(0, cut), tail = data.substr(cut, 99 - cut);
        ASSERT_EQ(TNumUtils::Crc16(tail, TNumUtils::Crc16(head)), BitwiseCrc(data.substr(0, 99))) << cut;
    }
}

TEST(Crc, AppendCrcPutsHighByteFirstAndChecksWhole) {
    const std::string packet = TNumUtils::AppendCRC("123456789");
    ASSERT_EQ(packet.size(), 11u);
    EXPECT_EQ(static_cast<uint8_t>(packet[9]), 0x31);
    EXPECT_EQ(static_cast<uint8_t>(packet[10]), 0xC3);
    EXPECT_TRUE(TNumUtils::CheckCRC(packet, 1, 11));
    // Any single changed byte, CRC bytes included, breaks it.
    for (size_t i = 0; i < packet.size(); ++i) {
        for (int flip : {0x01, 0x80, 0xFF}) {
            std::string bad = packet;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            EXPECT_FALSE(TNumUtils::CheckCRC(bad, 1, 11)) << "byte " << i << " flip " << flip;
        }
    }
}

TEST(Crc, GetTimeReplyIgnoresLeadingAck) {
    // GETTIME: ACK, six time bytes, CRC. The check runs over the eight bytes after the ACK.
    const std::string reply = std::string(1, kVpAck) + TNumUtils::AppendCRC(Bytes({30, 15, 9, 14, 6, 126}));
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_TRUE(TNumUtils::CheckCRC(reply, 2, 8));
    EXPECT_FALSE(TNumUtils::CheckCRC(reply, 1, 9)); // the ACK is not part of the block
}

TEST(Crc, RangesOutsideTheDataFailWithOneErrorEntry) {
    TLogCapture log;
    const std::string packet = TNumUtils::AppendCRC("123456789");
    struct {
        int start, count;
    } bad[] = {{0, 11}, {1, 12}, {2, 11}, {12, 2}, {1, -1}}; // the last is refused before any CRC work
    for (auto b : bad) {
        EXPECT_EQ(TNumUtils::GetCRC(packet, b.start, b.count, "COM3"), 0xFFFF);
        EXPECT_FALSE(TNumUtils::CheckCRC(packet, b.start, b.count, "COM3"));
    }
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "COM3: TVpComBase.GetCRC(str,int,int): "), 9) << log.Dump();
}

TEST(Crc, CountTooSmallForACrcIsNeverIntact) {
    TLogCapture log;
    const std::string zeros(4, '\0'); // the CRC of zero bytes is 0: must not pass as intact
    EXPECT_FALSE(TNumUtils::CheckCRC(zeros, 1, 0));
    EXPECT_FALSE(TNumUtils::CheckCRC(zeros, 1, 1));
    EXPECT_TRUE(TNumUtils::CheckCRC(zeros, 1, 2));
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

TEST(Crc, LoopSizedPacketRoundTrip) {
    std::string body = "LOO";
    for (int i = 3; i < 97; ++i)
        body.push_back(static_cast<char>(i * 37));
    const std::string packet = TNumUtils::AppendCRC(body);
    ASSERT_EQ(packet.size(), 99u);
    EXPECT_TRUE(TNumUtils::CheckCRC(packet, 1, 99));
}

// ---- ParseHex ---------------------------------------------------------------

TEST(ParseHex, Table) {
    struct Case {
        std::string text;
        int from, value, after;
    } cases[] = {
        {"02B 001", 2, 43, 4}, // the EEBRD argument " 2B 001" minus its blank
        {"02B 001", 5, 1, 8},
        {"02B 001", 4, 0, 4},  // not a digit: nothing read, position unchanged
        {" 2B 2", 2, 0x2B, 4}, // how the client reads back an EEBRD argument
        {" 2B 2", 5, 2, 6},
        {"ffFF", 1, 0xFFFF, 5},
        {"12g4", 1, 0x12, 3},
        {"", 1, 0, 1},
        {"12", 3, 0, 3},                  // at the end
        {"12", 9, 0, 9},                  // beyond the end
        {"12", 0, 0, 0},                  // before the start
        {"FFFFFFFFFFFF", 1, INT_MAX, 13}, // saturates, still consumes every digit
    };
    for (const auto& c : cases) {
        int pos = c.from;
        EXPECT_EQ(TNumUtils::ParseHex(c.text, pos), c.value) << '"' << c.text << "\" from " << c.from;
        EXPECT_EQ(pos, c.after) << '"' << c.text << "\" from " << c.from;
    }
}

// ---- CleanupComString -------------------------------------------------------

TEST(CleanupComString, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"\n\rOK\n\r", "<LF><CR>OK<LF><CR>"},
        {std::string(1, kVpAck) + "LOO", "<ACK>LOO"},
        {Bytes({0x00, 0x7F, 0xFF, 'x'}), "<00><7F><FF>x"},
        {"BAR 29.921", "BAR 29.921"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TNumUtils::CleanupComString(c.in), c.out);

    const std::string longReply(500, 'A');
    const std::string cut = TNumUtils::CleanupComString(longReply);
    EXPECT_EQ(cut, std::string(TNumUtils::kCleanupMaxBytes, 'A') + "...");
}

// ---- The command table ----------------------------------------------------------

TEST(CommandTable, RowsTheProgramUses) {
    struct Row {
        TVpCommandId id;
        const char* text;
        const char* description;
        uint32_t timeout;
        int32_t replyLength;
        std::string reply;
        int32_t lines;
        std::string reject;
    } rows[] = {
        {vcUnknownCommand, "Unknown Command", "Unknown Command", 0, -1, "", 0, "!"},
        {vcWakeUp, "", "Wake Up Console", 80, 0, "\n\r", 1, ""},
        {vcRxCheck, "RXCHECK", "Get Console Diagnostics", 300, -1, "\n\rOK\n\r", 1, ""},
        {vcStrmOff, "STRMOFF", "Stop Stream Mode", 200, 0, "\n\rOK\n\r", 0, ""},
        {vcVer, "VER", "Get Firmware Version", 250, -1, "\n\rOK\n\r", 1, ""},
        {vcLoop, "LOOP", "Get Live Sensor Data", 1000, 0, "\x06", 0, ""},
        {vcEEBrd, "EEBRD", "Get EEPROM Data binary", 200, -1, "\x06", 0, ""},
        {vcBar, "BAR=", "Set Barometer and Elevation", 250, 0, "\n\rOK\n\r", 0, "!"},
        {vcBarData, "BARDATA", "Get Barometer Data", 750, -1, "\n\rOK\n\r", 9, ""},
        {vcClrGra, "CLRGRA", "Clear Graph Data", 30000, 0, "\n\rOK\n\rDONE\n\r", 1, ""},
        {vcBaud, "BAUD", "Set Baud Rate", 300, 0, "\n\rOK\n\r", 0, "\n\rNO\n\r"},
        {vcSetTime, "SETTIME", "Set Time", 250, 0, "\x06", 0, ""},
        {vcGetTime, "GETTIME", "Get Time", 200, 9, "\x06", 0, ""},
        {vcSetPer, "SETPER", "Set Archive Interval", 200, 0, "\n\rOK\n\r", 0, "!"},
        {vcBarRead, "BARREAD", "Get New Barometer Reading", 2300, -1, "\n\rOK\n\r", 1, ""},
        {vcCalOff, "CALOFF", "Initiate Barometer Refresh", 200, 0, "\n\rOK\n\r", 0, ""},
        {vcGetEE, "GETEE", "Get All EEPROM Data", 4500, 4099, "\x06", 0, ""},
        {vcPxvFlOn, "PXVFLON", "Start Proxivane Fast Loop Mode", 100, 0, "\n\rOK\n\r", 0, ""},
        {vcPxvFlOff, "PXVFLOFF", "Stop Proxivane Fast Loop Mode", 100, 0, "\n\rOK\n\r", 0, ""},
    };
    for (const auto& r : rows) {
        const TVpCommand& c = *VpCmd(r.id);
        SCOPED_TRACE(r.description);
        EXPECT_EQ(c.Text, r.text);
        EXPECT_EQ(c.Description, r.description);
        EXPECT_EQ(c.Timeout, r.timeout);
        EXPECT_EQ(c.ReplyLength, r.replyLength);
        EXPECT_EQ(c.Reply, r.reply);
        EXPECT_EQ(c.ReplyLines, r.lines);
        EXPECT_EQ(c.RejectReply, r.reject);
    }
}

TEST(CommandTable, ShapeAndIdentity) {
    static_assert(vcCommandCount == 51);
    std::set<std::string_view> texts, descriptions;
    int rejectRows = 0;
    for (int i = 0; i < vcCommandCount; ++i) {
        const PVpCommand row = &VpCommands[i];
        EXPECT_EQ(VpCommandIndex(row), i);
        texts.insert(row->Text);
        descriptions.insert(row->Description);
        EXPECT_FALSE(row->Description.empty());
        if (!row->RejectReply.empty())
            ++rejectRows;
        // Every binary command waits for the ACK byte, every text command for "\n\rOK\n\r..." or its echo.
        EXPECT_FALSE(row->Reply.empty() && i > vcUnsupportedCommand) << i;
    }
    EXPECT_EQ(texts.size(), 51u);
    EXPECT_EQ(descriptions.size(), 51u);
    EXPECT_EQ(rejectRows, 5);

    // Lookups by word return the table row itself, so identity comparison holds.
    EXPECT_EQ(FindVpCommand("LOOP"), VpCmd(vcLoop));
    EXPECT_EQ(FindVpCommand(""), VpCmd(vcWakeUp));
    EXPECT_EQ(FindVpCommand("EEBRD"), VpCmd(vcEEBrd));
    EXPECT_EQ(FindVpCommand("loop"), nullptr);
    EXPECT_EQ(VpCommandIndex(nullptr), -1);
    TVpCommand copy = *VpCmd(vcLoop);
    EXPECT_EQ(VpCommandIndex(&copy), -1); // a copy is not the row
}

TEST(CommandTable, StatusNames) {
    EXPECT_STREQ(VpComResultStatusName(TVpComResultStatus::MorePackets), "MorePackets");
    EXPECT_STREQ(VpComResultStatusName(TVpComResultStatus::Rejected), "Rejected");
    EXPECT_EQ(static_cast<int>(TVpComResultStatus::Rejected), 4);
    EXPECT_STREQ(VpComResultStatusName(static_cast<TVpComResultStatus>(9)), "Unknown");
}

} // namespace
