#include "uLoop2.h"

namespace {
uint16_t U16(std::string_view p, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[at]) | static_cast<uint8_t>(p[at + 1]) << 8);
}
int16_t S16(std::string_view p, size_t at) {
    return static_cast<int16_t>(U16(p, at));
}
// Whole degrees F, signed; the console marks a missing one with 0x7FFF (or its negative twin).
std::optional<float> Degrees(std::string_view p, size_t at) {
    const int16_t v = S16(p, at);
    if (v == 0x7FFF || v == -32768)
        return std::nullopt;
    return static_cast<float>(v);
}
std::optional<float> Tenths(std::string_view p, size_t at) {
    const uint16_t v = U16(p, at);
    if (v == 0x7FFF || v == 0xFFFF)
        return std::nullopt;
    return v / 10.0f;
}
std::optional<float> InHg(std::string_view p, size_t at, bool isSigned) {
    const uint16_t v = U16(p, at);
    if (v == 0x7FFF || v == 0xFFFF || (!isSigned && v == 0))
        return std::nullopt;
    return (isSigned ? static_cast<float>(static_cast<int16_t>(v)) : static_cast<float>(v)) / 1000.0f;
}
std::optional<float> Rain(std::string_view p, size_t at, float click) {
    const uint16_t v = U16(p, at);
    if (v == 0xFFFF)
        return std::nullopt;
    return v * click;
}
} // namespace

bool TLoop2::IsLoop2(std::string_view p) {
    return p.size() >= static_cast<size_t>(kPacketSize) && p.substr(0, 3) == "LOO" && p[4] == 1;
}

bool TLoop2::SetData(std::string_view p, float clickSize) {
    if (!IsLoop2(p))
        return false;
    Wind10MinAvg = Tenths(p, 18);
    Wind2MinAvg = Tenths(p, 20);
    // The gust comes in whole mph on real consoles (the averages in tenths).
    const uint16_t gust = U16(p, 22);
    Gust10Min = gust == 0x7FFF || gust == 0xFFFF || gust == 0xFF
                    ? std::nullopt
                    : std::optional<float>(static_cast<float>(gust));
    const uint16_t dir = U16(p, 24);
    GustDir = dir == 0 || dir > 360 ? std::nullopt : std::optional<uint16_t>(dir);
    DewPoint = Degrees(p, 30);
    HeatIndex = Degrees(p, 35);
    WindChill = Degrees(p, 37);
    Thsw = Degrees(p, 39);
    Rain15Min = Rain(p, 52, clickSize);
    RainHour = Rain(p, 54, clickSize);
    Rain24Hours = Rain(p, 58, clickSize);
    BarReduction = static_cast<uint8_t>(p[60]);
    BarOffset = InHg(p, 61, true);
    BarCalibration = InHg(p, 63, true);
    BarRaw = InHg(p, 65, false);
    BarAbsolute = InHg(p, 67, false);
    Altimeter = InHg(p, 69, false);
    return true;
}
