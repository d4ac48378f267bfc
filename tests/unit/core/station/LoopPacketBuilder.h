// Builds LOOP packets byte by byte with exact field values, for the decoder
// tests, the statistics tests and the pipeline benchmark. The CRC is appended
// the way the console sends it (high byte first), so a built packet passes
// the CRC check.
#pragma once

#include "uNumUtils.h"

#include <array>
#include <cstdint>
#include <string>

class TLoopPacketBuilder {
public:
    // A packet of a station with an outdoor sensor set and nothing else: every
    // extra, soil and leaf sensor is dashed.
    TLoopPacketBuilder() {
        b.fill(0);
        b[0] = 'L';
        b[1] = 'O';
        b[2] = 'O';
        U8(3, 0);       // trend steady
        U8(4, 0);       // LOOP
        U16(5, 0x0123); // next record
        U16(7, 29985);  // barometer 29.985
        S16(9, 730);    // inside 73.0
        U8(11, 57);     // inside humidity
        S16(12, 721);   // outside 72.1
        U8(14, 4);      // wind
        U8(15, 3);      // 10-minute wind
        U16(16, 355);   // direction
        for (int i = 18; i < 33; ++i)
            U8(i, 0xFF); // extra/soil/leaf temperatures dashed
        U8(33, 78);      // outside humidity
        for (int i = 34; i < 41; ++i)
            U8(i, 0xFF); // extra humidities dashed
        U8(43, 0xFF);    // UV dashed
        U16(44, 0x7FFF); // solar dashed
        U16(48, 0xFFFF); // no storm
        for (int i = 62; i < 70; ++i)
            U8(i, 0xFF); // soil moistures, leaf wetnesses dashed
        U16(87, 0x0327); // 4.73 V
        U8(89, 6);
        U8(90, 75);
        U16(91, 550);  // sunrise 05:50
        U16(93, 1854); // sunset 18:54
        b[95] = '\n';
        b[96] = '\r';
    }

    TLoopPacketBuilder& U8(int offset, uint8_t v) {
        b[static_cast<size_t>(offset)] = v;
        return *this;
    }
    TLoopPacketBuilder& U16(int offset, uint16_t v) {
        b[static_cast<size_t>(offset)] = static_cast<uint8_t>(v & 0xFF);
        b[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    TLoopPacketBuilder& S16(int offset, int16_t v) { return U16(offset, static_cast<uint16_t>(v)); }

    // The 99 bytes with a valid CRC.
    std::string Bytes() const {
        return TNumUtils::AppendCRC(std::string(reinterpret_cast<const char*>(b.data()), 97));
    }

    std::array<uint8_t, 99> b;
};

// Hex text ("4C4F4F...") to raw bytes.
inline std::string HexToBytes(const std::string& hex) {
    std::string out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}
