// One LOOP2 packet (packet type 1) of the console, decoded: the console's own
// derived figures that a LOOP packet does not carry (THSW, its 2- and 10-minute
// average wind, its 10-minute gust, its rain over the last 15 minutes, hour and
// 24 hours, and its barometer reduction). They are shown beside the program's
// own figures and labelled as the console's; they never replace them, and a
// LOOP2 packet drives none of what a LOOP packet does.
#pragma once

#include "uClock.h"

#include <cstdint>
#include <optional>
#include <string_view>

struct TLoop2 {
    static constexpr int kPacketSize = 99;

    // Every value is absent (nullopt) when the console sends its "no data" mark for it.
    std::optional<float> Wind10MinAvg; // mph
    std::optional<float> Wind2MinAvg;  // mph
    std::optional<float> Gust10Min;    // mph
    std::optional<uint16_t> GustDir;   // degrees
    std::optional<float> DewPoint;     // °F
    std::optional<float> HeatIndex;    // °F
    std::optional<float> WindChill;    // °F
    std::optional<float> Thsw;         // °F
    std::optional<float> Rain15Min;    // inches
    std::optional<float> RainHour;     // inches
    std::optional<float> Rain24Hours;  // inches
    uint8_t BarReduction = 0;          // 0 user offset, 1 altimeter setting, 2 NOAA
    std::optional<float> BarOffset;    // inHg
    std::optional<float> BarCalibration;
    std::optional<float> BarRaw;
    std::optional<float> BarAbsolute;
    std::optional<float> Altimeter;
    TDateTime Time = 0; // when it arrived (local)

    // A LOOP2 packet: "LOO", packet type 1 at offset 4, 99 bytes (CRC checked by the caller).
    static bool IsLoop2(std::string_view packet);
    // Decodes a LOOP2 packet with the rain collector's inches per tip; false (nothing changed) for
    // anything else.
    bool SetData(std::string_view packet, float clickSize);
};
